#include "Corvane_Agent/remote_support/RemoteSupportPromptVC.h"

#include <array>
#include <iostream>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Windows.h"

namespace corvane::remote_support {
namespace {

struct PromptAnswer {
    RemoteSupportPromptOptions option;
    std::string_view raw;
    int tag;
    std::string_view title;
};

constexpr std::array<PromptAnswer, 4> kPromptAnswers{{
    {RemoteSupportPromptOptions::AllowThisTime, "AllowThisTime", 1, "Allow this time"},
    {RemoteSupportPromptOptions::AllowTillReboot, "AllowTillReboot", 2, "Allow till reboot"},
    {RemoteSupportPromptOptions::DenyThisTime, "DenyThisTime", 3, "Deny this time"},
    {RemoteSupportPromptOptions::DenyTillReboot, "DenyTillReboot", 4, "Deny till reboot"},
}};

const PromptAnswer& answerFor(RemoteSupportPromptOptions option) {
    return kPromptAnswers[static_cast<std::size_t>(option)];
}

void presentPrompt(ui::WindowLayer& windows, Clock& clock,
                   const std::weak_ptr<RemoteSupportPromptVCDelegate>& delegate) {
    UserDefaults::standard().set(kSilentlyKey, std::string(kSilentlyKey));
    windows.setActivationPolicy(ui::ActivationPolicy::regular);
    windows.activateIgnoringOtherApps();
    if (const auto told = delegate.lock()) {
        told->setPromptStatusNow(RemoteSupportPromptDisplayStatus::Displaying);
    }
    auto prompt = std::make_shared<RemoteSupportPromptVC>(clock, delegate);
    windows.presentRemoteSupportPrompt(prompt);
    prompt->open();
}

bool isAllowing(RemoteSupportPromptOptions option) {
    return option == RemoteSupportPromptOptions::AllowThisTime ||
           option == RemoteSupportPromptOptions::AllowTillReboot;
}

}  // namespace

std::string_view rawValue(RemoteSupportPromptOptions option) {
    return answerFor(option).raw;
}

std::optional<RemoteSupportPromptOptions> promptOptionFromRawValue(std::string_view raw) {
    for (const auto& answer : kPromptAnswers) {
        if (answer.raw == raw) {
            return answer.option;
        }
    }
    return std::nullopt;
}

RemoteSupportPromptVC::RemoteSupportPromptVC(Clock& clock,
                                             std::weak_ptr<RemoteSupportPromptVCDelegate> delegate)
    : clock_(clock),
      delegate_(std::move(delegate)),
      counterDown_(limits::kPromptCountdownSeconds) {}

void RemoteSupportPromptVC::open() {
    presented_ = true;
    countTimer_ = true;
    scheduleTick();
    DispatchQueue::main().async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->changeTitle();
        }
    });
    UserDefaults::standard().set("CurrentRemoteSupportPromptOption",
                                 std::string(rawValue(RemoteSupportPromptOptions::AllowThisTime)));
    onChangedRadioOption(answerFor(RemoteSupportPromptOptions::AllowThisTime).tag);
}

std::string RemoteSupportPromptVC::message() const {
    return "Your administrator asks to take remote control of this device. Do you allow it?";
}

std::vector<ui::ConsentPrompt::Choice> RemoteSupportPromptVC::choices() const {
    std::vector<Choice> choices;
    for (const auto& answer : kPromptAnswers) {
        choices.push_back({answer.tag, std::string(answer.title)});
    }
    return choices;
}

std::optional<int> RemoteSupportPromptVC::selectedTag() const {
    if (!selectedOption_) {
        return std::nullopt;
    }
    return answerFor(*selectedOption_).tag;
}

void RemoteSupportPromptVC::setWindowHandlers(std::function<void()> changed,
                                              std::function<void()> dismiss) {
    changed_ = std::move(changed);
    dismissWindow_ = std::move(dismiss);
}

void RemoteSupportPromptVC::onChangedRadioOption(int tag) {
    for (const auto& answer : kPromptAnswers) {
        if (answer.tag == tag) {
            std::cout << "Clickced on radio button " << tag << " : " << answer.title << std::endl;
            selectedOption_ = answer.option;
            if (changed_) {
                changed_();
            }
            return;
        }
    }
}

void RemoteSupportPromptVC::onClickBtnOK() {
    if (const auto delegate = delegate_.lock()) {
        const auto answer = selectedOption_.value_or(RemoteSupportPromptOptions::AllowThisTime);
        delegate->setCurrentPromptOption(answer);
        delegate->setPromptStatusNow(RemoteSupportPromptDisplayStatus::Displayed);
        if (isAllowing(answer)) {
            delegate->startRemoteSupportSession();
        } else {
            delegate->sendPromptResponse("RS:PD");
        }
    }
    dismiss();
}

void RemoteSupportPromptVC::onClickBtnCancel() {
    if (const auto delegate = delegate_.lock()) {
        delegate->setPromptStatusNow(RemoteSupportPromptDisplayStatus::Displayed);
        delegate->sendPromptResponse("RS:PD");
    }
    dismiss();
}

void RemoteSupportPromptVC::changeTitle() {
    // A step left over from a closed prompt must not act on it.
    if (!presented_) {
        return;
    }
    title_ = "Auto Dismissal (" + std::to_string(counterDown_) + ")";
    --counterDown_;
    if (changed_) {
        changed_();
    }
    if (counterDown_ >= 0) {
        return;
    }
    countTimer_ = false;
    if (const auto delegate = delegate_.lock()) {
        delegate->setPromptStatusNow(RemoteSupportPromptDisplayStatus::Displayed);
        delegate->sendPromptResponse("RS:PT");
    }
    dismiss();
}

void RemoteSupportPromptVC::scheduleTick() {
    DispatchQueue::main().asyncAfter(clock_, limits::kPromptTick, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || !self->countTimer_) {
            return;
        }
        self->scheduleTick();
        self->changeTitle();
    });
}

void RemoteSupportPromptVC::dismiss() {
    presented_ = false;
    countTimer_ = false;
    if (dismissWindow_) {
        // The window may drop the last reference to this prompt while it closes.
        auto dismissWindow = std::move(dismissWindow_);
        dismissWindow();
    }
}

void showRemoteSupportPrompt(std::shared_ptr<ui::WindowLayer> windows, Clock& clock,
                             std::weak_ptr<RemoteSupportPromptVCDelegate> delegate) {
    DispatchQueue::main().async(
        [windows = std::move(windows), &clock, delegate = std::move(delegate)] {
            if (!windows) {
                LOG_INFO("No window layer to show the remote support prompt");
                return;
            }
            if (windows->hasWindowTitled(kAgentWindowTitle)) {
                presentPrompt(*windows, clock, delegate);
                return;
            }
            windows->showMainWindow();
            windows->setActivationPolicy(ui::ActivationPolicy::regular);
            windows->bringWindowsToFront(kAgentWindowTitle);
            windows->activateIgnoringOtherApps();
            // The new window needs the main loop to come up before the prompt goes over it.
            DispatchQueue::main().asyncAfter(
                clock, limits::kMainWindowSettleTime,
                [windows, &clock, delegate] { presentPrompt(*windows, clock, delegate); });
        });
}

}  // namespace corvane::remote_support
