#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/remote_support/RSHelperInput.h"
#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "platform/dispatch/Clock.h"
#include "platform/power/SystemPower.h"

// The pointer, wheel and keyboard commands of a remote-support session, and the viewer's display
// size ("RS:UD"). The log says once per session that keys came, never which. Keys a viewer presses
// with "KB:KP" are kept in the session's state, which releases them when it ends.
//
// Thread-safety: called on the sessions' queue, one command at a time; a drag blocks it for 500 ms
// and the power key for 2 s, both on the injected clock.
namespace corvane::remote_support {

struct InputServiceEnvironment {
    RSHelperInputEnvironment helper;
    Clock* clock = nullptr;
    // The power key's sleep and wake; none leaves the key without effect.
    std::shared_ptr<power::SystemPower> power;
    // Whether the displays sleep (Utility's flag).
    std::function<bool()> systemIsInSleepState;
};

class InputService : public InputCommands {
  public:
    explicit InputService(InputServiceEnvironment environment);

    void handleInputCommand(const RemoteCommand& command, RemoteReplies& replies) override;
    void keyUp(int virtualKeyCode) override;

    RSHelperInput& helper() { return helper_; }

  private:
    SessionMediaState& stateOf(RemoteReplies& replies);
    void storeDisplaySize(const std::string& text, const std::string& peer);
    void click(const RemoteCommand& command, SessionMediaState& state, bool nextGen);
    void handleKeyBoard(const std::string& text, bool isV2);
    void handleKeyPressEvent(const std::string& text, bool pressed, SessionMediaState& state);
    void powerKey();

    InputServiceEnvironment environment_;
    RSHelperInput helper_;
    SessionMediaState sharedState_;
};

}  // namespace corvane::remote_support
