#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ui/ControlState.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Copies a view model's ControlState onto the Qt widget that shows it, and turns the keys the
// models want into their key codes. The widgets of the enrollment windows hold no state of their
// own: every value comes from here. Main thread only.
namespace corvane::ui::qt {

QString qs(const std::string& text);

// A slot that calls `action` on the model while the model lives and does nothing once it is gone,
// so that a widget's signal never keeps its model alive.
template <class Model>
auto modelAction(const std::shared_ptr<Model>& model, void (Model::*action)()) {
    return [weak = std::weak_ptr<Model>(model), action] {
        if (const auto alive = weak.lock()) {
            ((*alive).*action)();
        }
    };
}

// The widget of `controls` that shows the model's control `name`; nullptr when none does.
QWidget* findControlWidget(std::string_view name,
                           std::initializer_list<std::pair<const char*, QWidget*>> controls);

// Text, enabled, hidden, tool tip; a border only while `bordered`; the colour as the button's
// background with white text.
void bindButton(QPushButton& button, const ui::ControlState& state);
// Text (its bold ranges in bold), enabled, hidden and tool tip; the colour as the text's colour.
void bindLabel(QLabel& label, const ui::ControlState& state);
// Text (only when it differs, so the cursor stays where the user typed), enabled, hidden.
void bindField(QLineEdit& field, const ui::ControlState& state);
// Hidden, and the height when the state has one.
void bindArea(QWidget& area, const ui::ControlState& state);
// The text as rich text with its bold ranges (byte ranges of the UTF-8 text) in bold.
QString boldRangesHtml(const ui::ControlState& state);
// Draws the label's text in the error colour (its palette: a colour of the model still wins).
void showAsErrorLine(QLabel& label);
// Gives `widget` the keyboard focus with the insertion point after its last character.
void makeFirstResponder(QWidget& widget);

// A key-down monitor of the application: while installed, every key press of the application
// reaches `keyDown` once (Return as ui::kReturnKeyCode, every other key as -1), before any widget
// sees it; `keyDown` returns whether the key is swallowed.
class KeyDownMonitor : public QObject {
  public:
    explicit KeyDownMonitor(std::function<bool(int keyCode)> keyDown, QObject* parent = nullptr);
    ~KeyDownMonitor() override;

    // Installs or removes the monitor; repeated calls change nothing.
    void setInstalled(bool installed);

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

  private:
    std::function<bool(int)> keyDown_;
    bool installed_ = false;
};

// The Return (and Enter) key of a text field as the model's "insertNewline:" command: `command`
// says whether the model took it; a key it did not take goes on to the field.
class ReturnCommandFilter : public QObject {
  public:
    ReturnCommandFilter(QLineEdit& field, std::function<bool()> command);

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

  private:
    std::function<bool()> command_;
};

}  // namespace corvane::ui::qt
