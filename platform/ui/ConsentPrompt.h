#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The remote-support consent prompt as a window binds it: a title that counts down, a message,
// radio choices, OK and Cancel. The model lives elsewhere; the window only shows it and forwards
// the user's actions. Every member is called on the main thread.
namespace corvane::ui {

class ConsentPrompt {
  public:
    struct Choice {
        int tag = 0;
        std::string title;
    };

    virtual ~ConsentPrompt() = default;

    virtual std::string title() const = 0;
    virtual std::string message() const = 0;
    virtual std::vector<Choice> choices() const = 0;
    virtual std::optional<int> selectedTag() const = 0;
    // `changed`: the title or the selection changed; `dismiss`: the window must close.
    virtual void setWindowHandlers(std::function<void()> changed,
                                   std::function<void()> dismiss) = 0;

    virtual void onChangedRadioOption(int tag) = 0;
    virtual void onClickBtnOK() = 0;
    virtual void onClickBtnCancel() = 0;
    // Whether the window's close control may close it.
    virtual bool windowShouldClose() = 0;
};

}  // namespace corvane::ui
