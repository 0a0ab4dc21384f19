#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ControlState.h"

// The service-account set-up window as a window binds it: a list of accounts to choose from, a
// password field, a message under each, OK and Cancel. The model lives elsewhere; the window only
// shows it and forwards the user's actions. Every member is called on the main thread.
namespace corvane::ui {

class ServiceAccountSetUpWindow {
  public:
    virtual ~ServiceAccountSetUpWindow() = default;

    virtual std::string title() const = 0;
    virtual std::string explanation() const = 0;
    // The placeholder first, then the account names.
    virtual std::vector<std::string> items() const = 0;
    virtual int selectedIndex() const = 0;
    // "no account chosen" and "no password typed".
    virtual ControlState accountMessage() const = 0;
    virtual ControlState passwordMessage() const = 0;
    // `changed`: the list, the selection or a message changed; `dismiss`: the window must close.
    virtual void setWindowHandlers(std::function<void()> changed,
                                   std::function<void()> dismiss) = 0;

    virtual void comboBoxSelectionDidChange(int index) = 0;
    virtual void controlTextDidChange(const std::string& password) = 0;
    virtual void onClickOk() = 0;
    virtual void onClickCancle() = 0;
    // The window's close button: reported, and the window always closes.
    virtual void windowShouldClose() = 0;
};

}  // namespace corvane::ui
