#include "platform/ui/qt/ControlBinding.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace corvane::ui::qt {

namespace {

// What the models receive for every key but Return: a code none of them acts on.
constexpr int kOtherKey = -1;

bool isReturn(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QWidget* findControlWidget(std::string_view name,
                           std::initializer_list<std::pair<const char*, QWidget*>> controls) {
    for (const auto& [controlName, widget] : controls) {
        if (name == controlName) {
            return widget;
        }
    }
    return nullptr;
}

void bindButton(QPushButton& button, const ui::ControlState& state) {
    button.setText(qs(state.text));
    button.setEnabled(state.enabled);
    button.setHidden(state.hidden);
    button.setToolTip(qs(state.toolTip));
    button.setFlat(!state.bordered);
    button.setStyleSheet(
        state.colorHex
            ? QStringLiteral("QPushButton { background: #%1; color: white; border-radius: 5px;"
                             " padding: 4px 14px; }")
                  .arg(qs(*state.colorHex))
            : QString());
}

QString boldRangesHtml(const ui::ControlState& state) {
    const std::string& text = state.text;
    std::vector<ui::TextRange> ranges = state.boldRanges;
    std::sort(ranges.begin(), ranges.end(),
              [](const auto& a, const auto& b) { return a.location < b.location; });
    QString html;
    std::size_t at = 0;
    for (const auto& range : ranges) {
        if (range.location < at || range.location >= text.size()) {
            continue;
        }
        html += qs(text.substr(at, range.location - at)).toHtmlEscaped();
        html += "<b>" + qs(text.substr(range.location, range.length)).toHtmlEscaped() + "</b>";
        at = std::min(text.size(), range.location + range.length);
    }
    html += qs(text.substr(at)).toHtmlEscaped();
    // Runs of blanks line the confirmation's values up: they are kept.
    return "<span style='white-space: pre'>" + html + "</span>";
}

void bindLabel(QLabel& label, const ui::ControlState& state) {
    if (state.boldRanges.empty()) {
        label.setTextFormat(Qt::PlainText);
        label.setText(qs(state.text));
    } else {
        label.setTextFormat(Qt::RichText);
        label.setText(boldRangesHtml(state));
    }
    label.setEnabled(state.enabled);
    label.setHidden(state.hidden);
    label.setToolTip(qs(state.toolTip));
    label.setStyleSheet(state.colorHex ? QStringLiteral("color: #%1").arg(qs(*state.colorHex))
                                       : QString());
}

void bindField(QLineEdit& field, const ui::ControlState& state) {
    if (field.text().toStdString() != state.text) {
        field.setText(qs(state.text));
    }
    field.setEnabled(state.enabled);
    field.setHidden(state.hidden);
}

void bindArea(QWidget& area, const ui::ControlState& state) {
    area.setHidden(state.hidden);
    if (state.height) {
        area.setFixedHeight(static_cast<int>(*state.height));
    }
}

void showAsErrorLine(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, QColor(0xd7, 0x00, 0x15));
    label.setPalette(palette);
}

void makeFirstResponder(QWidget& widget) {
    widget.setFocus(Qt::OtherFocusReason);
    if (auto* field = qobject_cast<QLineEdit*>(&widget)) {
        field->setCursorPosition(static_cast<int>(field->text().size()));
    }
}

KeyDownMonitor::KeyDownMonitor(std::function<bool(int)> keyDown, QObject* parent)
    : QObject(parent), keyDown_(std::move(keyDown)) {}

KeyDownMonitor::~KeyDownMonitor() {
    setInstalled(false);
}

void KeyDownMonitor::setInstalled(bool installed) {
    if (installed == installed_) {
        return;
    }
    installed_ = installed;
    if (installed) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool KeyDownMonitor::eventFilter(QObject* receiver, QEvent* event) {
    // A key press reaches the window first, then the focus widget and its parents: only the
    // window's delivery counts, so the monitor sees each press once.
    if (event->type() != QEvent::KeyPress || !receiver->isWindowType()) {
        return false;
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    return keyDown_(isReturn(key) ? ui::kReturnKeyCode : kOtherKey);
}

ReturnCommandFilter::ReturnCommandFilter(QLineEdit& field, std::function<bool()> command)
    : QObject(&field), command_(std::move(command)) {
    field.installEventFilter(this);
}

bool ReturnCommandFilter::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !isReturn(static_cast<QKeyEvent*>(event)->key())) {
        return false;
    }
    return command_();
}

}  // namespace corvane::ui::qt
