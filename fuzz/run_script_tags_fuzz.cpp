// The "!#corvane" tag lines of a run-script job: the job's text split into lines, and each tag
// carried out against actions that only answer, as the agent's would.
#include <string>

#include "Corvane_Agent/script_jobs/RunScriptManager.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace corvane;

class IdleLongPoll : public LongPollSwitch {
  public:
    DispatchQueue& longpollQueue() override { return DispatchQueue::global(); }
    DispatchQueue& backgroundQueue() override { return DispatchQueue::global(); }
    void startLongPoll() override {}
    void stopLongPoll() override {}
    void startLongPollTimer() override {}
    void stopLongPollTimer() override {}
};

class IdleServiceAccount : public ServiceAccountStateStore, public ServiceAccountLifecycle {
  public:
    void updateState(bool, const std::string&, std::function<void()> completion) override {
        completion();
    }
    void resetState(std::function<void()> completion) override {
        if (completion) {
            completion();
        }
    }
    std::string serviceAccountStatusForDisplay() const override { return ""; }
    void handleEnableServiceAccount() override {}
    void handleDisableServiceAccount() override {}
    void handleServiceAccountCreation(bool) override {}
    void shouldShowServiceAccountStatus(std::function<void(bool)> completion) override {
        completion(false);
    }
};

// Every action but the two timer restarts, which would queue work on a main loop that never runs
// here.
RunScriptTagActions answeringActions() {
    const auto account = std::make_shared<IdleServiceAccount>();
    RunScriptTagActions actions;
    actions.getNextJobQueue = [](std::function<void()> completion) { completion(); };
    actions.handleClearDBAndMoveJobsToError = [] {};
    actions.hmacEnable = [](bool) {};
    actions.hmacDisable = [] {};
    actions.hmacStart = [] {};
    actions.hmacStop = [] {};
    actions.longPoll = std::make_shared<IdleLongPoll>();
    actions.sendDeviceInfo = [] {};
    actions.ejectAllUSBsAtLaunch = [] {};
    actions.showUSBModeNotification = [](const std::string&) {};
    actions.handleBrewAction = [](const std::string&, const std::string&, const std::string&,
                                  std::function<void(const std::string&)> completion) {
        completion("done");
    };
    actions.changeUserTypeRunScriptCommandSeperateUser = [](const std::vector<std::string>&) {};
    actions.readServiceAccountPassword = [](std::function<void(const std::string&)> completion) {
        completion("secret");
    };
    actions.serviceAccountService = account;
    actions.serviceAccountManager = account;
    actions.changeRotationFrequency = [](const std::string&) {};
    return actions;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RunScriptTagProcessor processor(answeringActions());
    const std::string text(fuzz::textOf(data, size));
    const auto split = RunScriptManager::splitJobText(text);
    std::optional<std::string> remotePolling;
    processor.processCorvaneTags(split.tagLines, remotePolling);
    for (const std::string& line : split.tagLines) {
        (void)RunScriptTagProcessor::parenthesisedInteger(line, "JobExecutionTimeout");
        (void)RunScriptTagProcessor::parseIntervalValue(line, -1);
    }
    return 0;
}
