#include "Corvane_Agent/remote_support/InputService.h"

#include <chrono>
#include <cmath>
#include <unordered_map>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RSUtility.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::remote_support {

namespace {

// Clicks closer together than this continue a multi-click sequence.
constexpr double kMultiClickSeconds = 0.4;
// Special-key numbers below this; typed characters are this plus their code.
constexpr std::int64_t kCharacterBase = 100000;
constexpr const char* kPowerKeyWakeReason = "Remote viewer pressed the power key";

// The number after a command's code.
std::int64_t numberAfterCode(const std::string& text) {
    return RSUtility::numberFromLastCharacters(text, static_cast<int>(text.size()) - 5);
}

// A line per key would give away the length and rhythm of what is typed (a password, say): a
// session's log says once that keys came, and nothing of them.
void noteKeyInput(SessionMediaState& state) {
    if (!state.keyInputLogged) {
        state.keyInputLogged = true;
        LOG_INFO("[Keys] Keyboard input received");
    }
}

}  // namespace

InputService::InputService(InputServiceEnvironment environment)
    : environment_(std::move(environment)), helper_(environment_.helper) {}

SessionMediaState& InputService::stateOf(RemoteReplies& replies) {
    SessionMediaState* state = replies.mediaState();
    return state != nullptr ? *state : sharedState_;
}

void InputService::keyUp(int virtualKeyCode) {
    helper_.keyEvent(virtualKeyCode, false);
}

void InputService::handleInputCommand(const RemoteCommand& command, RemoteReplies& replies) {
    const bool nextGen = replies.isNextGen();
    const std::string& code = command.code;
    const std::string& text = command.text;
    SessionMediaState& state = stateOf(replies);
    if (code == "RS:UD") {
        storeDisplaySize(text, command.peer);
    } else if (code == "RS:HC") {
        const auto point = RSHelperInput::pointOf(text);
        helper_.mouseClick(0, nextGen, command.peer, point.x, point.y);
    } else if (code == "TC:DN" || code == "TC:UP" || code == "TC:MV" || code == "TC:CK") {
        click(command, state, nextGen);
    } else if (code == "TC:LP") {
        const auto point = RSHelperInput::pointOf(text);
        helper_.rightClick(nextGen, command.peer, point.x, point.y);
    } else if (code == "TC:SW") {
        if (text.size() >= 18) {
            helper_.handleDrag(std::string_view(text).substr(17), nextGen, command.peer);
        }
    } else if (code == "RS:MW") {
        helper_.scroll(numberAfterCode(text) == 0);
    } else if (code == "KB:KY") {
        noteKeyInput(state);
        handleKeyBoard(text, nextGen);
    } else if (code == "KB:KP" || code == "KB:KR") {
        noteKeyInput(state);
        handleKeyPressEvent(text, code == "KB:KP", state);
    }
}

void InputService::storeDisplaySize(const std::string& text, const std::string& peer) {
    const auto viewer = RSHelperInput::pointOf(text);
    // A size of 0 or less (or no number) would give infinite or negative factors.
    if (!(viewer.x > 0) || !(viewer.y > 0)) {
        LOG_INFO("[MSE] Screen size ignored: the viewer's size is not positive");
        return;
    }
    const auto screens = helper_.screens();
    UserDefaults& defaults = UserDefaults::standard();
    const std::int64_t index = defaults.integer("SelectedScreenForNextGen").value_or(0);
    double screenWidth = 0, screenHeight = 0;
    if (!screens.empty()) {
        const auto& frame = index >= 0 && static_cast<std::uint64_t>(index) < screens.size()
                                ? screens[static_cast<std::size_t>(index)]
                                : screens.front();
        screenWidth = frame.width;
        screenHeight = frame.height;
    }
    defaults.set("scaleValueX_" + peer, PlistValue(screenWidth / viewer.x));
    defaults.set("scaleValueY_" + peer, PlistValue(screenHeight / viewer.y));
    defaults.synchronize();
    LOG_INFO("[MSE] Screen size w: " + std::to_string(screenWidth) +
             " h: " + std::to_string(screenHeight) + " scaleValue: scaleValue_" + peer);
}

void InputService::click(const RemoteCommand& command, SessionMediaState& state, bool nextGen) {
    const auto now = environment_.clock->now();
    const double elapsed = state.lastClickTime
                               ? std::chrono::duration<double>(now - *state.lastClickTime).count()
                               : HUGE_VAL;
    if (elapsed > kMultiClickSeconds) {
        state.clickCount = 0;
    }
    ++state.clickCount;
    int clickState = 1;
    if (elapsed < kMultiClickSeconds) {
        clickState = state.clickCount > 2 ? 3 : state.clickCount == 2 ? 2 : 1;
    }
    const auto point = RSHelperInput::pointOf(command.text);
    helper_.mouseClick(clickState, nextGen, command.peer, point.x, point.y);
    state.lastClickTime = now;
}

void InputService::handleKeyBoard(const std::string& text, bool isV2) {
    const std::int64_t number = numberAfterCode(text);
    if (number > kCharacterBase - 1) {
        const auto key = RSUtility::keyCode(number - kCharacterBase, isV2);
        helper_.postKey(key.keyCode, key.shift);
        return;
    }
    static const std::unordered_map<std::int64_t, int> specialKeys = {
        {9, 48}, {19, 126}, {20, 125}, {21, 123}, {22, 124}, {62, 49}, {67, 51}, {112, 117},
    };
    if (const auto found = specialKeys.find(number); found != specialKeys.end()) {
        helper_.postKey(found->second, false);
    } else if (number == 24 || number == 25) {
        helper_.changeVolume(number == 24 ? 0.1f : -0.1f);
    } else if (number == 26) {
        powerKey();
    }
}

void InputService::powerKey() {
    if (!environment_.power) {
        return;
    }
    if (environment_.systemIsInSleepState && environment_.systemIsInSleepState()) {
        // Holds idleness and sleep off for a moment, as a user's touch on the machine would.
        auto hold = environment_.power->holdAwake(kPowerKeyWakeReason);
        if (!hold) {
            LOG_ERROR("The power key could not keep the machine awake: " +
                      errorDescription(hold.error()));
            return;
        }
        environment_.clock->sleepFor(limits::kPowerKeyWakeTime);
    } else if (const auto error = environment_.power->suspend()) {
        LOG_ERROR("The power key could not put the machine to sleep: " + errorDescription(*error));
    }
}

void InputService::handleKeyPressEvent(const std::string& text, bool pressed,
                                       SessionMediaState& state) {
    const std::int64_t number = numberAfterCode(text);
    int key = -1;
    if (number > kCharacterBase - 1) {
        key = RSUtility::keyCode(number - kCharacterBase, false).keyCode;
    } else {
        static const std::unordered_map<std::int64_t, int> pressKeys = {
            {9, 48},  {13, 36}, {19, 126}, {20, 125}, {21, 123}, {22, 124}, {58, 58},
            {60, 56}, {62, 49}, {67, 51},  {112, 51}, {91, 55},  {93, 54},  {114, 59},
        };
        if (const auto found = pressKeys.find(number); found != pressKeys.end()) {
            key = found->second;
        }
    }
    if (key == -1) {
        return;
    }
    helper_.keyEvent(key, pressed);
    if (pressed) {
        state.pressedKeys.insert(key);
    } else {
        state.pressedKeys.erase(key);
    }
}

}  // namespace corvane::remote_support
