#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/enrollment/EnrollmentDisplay.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane::testing {

// Keeps every display call as one line: the operation's name, then its texts after "|".
// Main-thread-only operations record whether they ran on the main thread.
class RecordingDisplay : public EnrollmentDisplay {
  public:
    void showProgress() override { add("showProgress"); }
    void hideProgress() override { add("hideProgress"); }
    void showErrorMessage(const std::string& text) override { add("showErrorMessage|" + text); }
    void showEnrollmentFailure(const std::string& text) override {
        add("showEnrollmentFailure|" + text);
    }
    void showPopupOnRequiredView(const std::string& messageText,
                                 const std::string& informativeText) override {
        add("showPopupOnRequiredView|" + messageText + "|" + informativeText);
    }
    void enableModeButtons() override { add("enableModeButtons"); }
    void showAPNSMessageView() override {
        add(isMainThread() ? "showAPNSMessageView" : "showAPNSMessageView off main");
    }
    void presentWebViewEnroll() override {
        add(isMainThread() ? "presentWebViewEnroll" : "presentWebViewEnroll off main");
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool has(const std::string& call) const {
        std::lock_guard lock(mutex_);
        return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
    }
    // Calls other than the busy indicator's.
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> shown;
        for (const auto& call : calls_) {
            if (call != "showProgress" && call != "hideProgress") {
                shown.push_back(call);
            }
        }
        return shown;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

}  // namespace corvane::testing
