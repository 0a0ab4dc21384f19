#pragma once

#include <functional>

// Whether the user at the console is an administrator: cask actions install into the user's own
// "Applications" folder otherwise.
namespace corvane::apps {

class CurrentUserAdminCheck {
  public:
    virtual ~CurrentUserAdminCheck() = default;
    // `completion` runs once, on the main queue.
    virtual void isCurrentUserAdmin(std::function<void(bool isAdmin)> completion) = 0;
};

}  // namespace corvane::apps
