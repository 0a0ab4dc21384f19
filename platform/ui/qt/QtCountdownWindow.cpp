#include "platform/ui/qt/QtCountdownWindow.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace corvane::ui::qt {

namespace {

constexpr int kCountdownSpacing = 20;

QLabel* makeText(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

QtCountdownWindow::QtCountdownWindow(std::shared_ptr<CountdownContentModel> model,
                                     const std::string& title, const ScreenRect& frame)
    : ModelClosedWindow(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint),
      model_(std::move(model)) {
    setObjectName(kObjectName);
    setWindowTitle(QString::fromStdString(title));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    message_ = makeText(this, CountdownContentModel::kMessage);
    sessionTime_ = makeText(this, CountdownContentModel::kSessionTime);
    QFont medium = sessionTime_->font();
    medium.setWeight(QFont::Medium);
    sessionTime_->setFont(medium);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(kCountdownSpacing);
    layout->addStretch();
    layout->addWidget(message_);
    layout->addWidget(sessionTime_);
    layout->addStretch();

    bind();
    model_->setChangeObserver([window = QPointer<QtCountdownWindow>(this)](const std::string&) {
        if (window) {
            window->bind();
        }
    });
    setGeometry(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                static_cast<int>(frame.width), static_cast<int>(frame.height));
    setFixedSize(size());
}

void QtCountdownWindow::bind() {
    message_->setText(QString::fromStdString(model_->message().text));
    sessionTime_->setText(QString::fromStdString(model_->sessionTime().text));
}

}  // namespace corvane::ui::qt
