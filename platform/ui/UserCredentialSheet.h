#pragma once

#include <functional>
#include <string>

#include "platform/ui/ControlState.h"

// The administrator-credential sheet as a window binds it: a user name field, a password field, an
// error text under them, Cancel and OK. The model lives elsewhere; the window only shows it and
// forwards the user's actions. Every member is called on the main thread.
namespace corvane::ui {

class UserCredentialSheet {
  public:
    virtual ~UserCredentialSheet() = default;

    virtual std::string title() const = 0;
    // What the sheet asks for, under the title.
    virtual std::string explanation() const = 0;
    // "a field is empty"; hidden at first.
    virtual ControlState errorLabel() const = 0;
    // `changed`: the error text changed; `dismiss`: the sheet must close.
    virtual void setWindowHandlers(std::function<void()> changed,
                                   std::function<void()> dismiss) = 0;

    virtual void controlTextDidChange(const std::string& userName, const std::string& password) = 0;
    virtual void onClickOkBtn(const std::string& userName, const std::string& password) = 0;
    virtual void onClickCancelBtn() = 0;
    // The window's close button: false, the sheet stays.
    virtual bool windowShouldClose() = 0;
};

}  // namespace corvane::ui
