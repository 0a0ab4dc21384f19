#include "Corvane_Agent/wiring/AgentRemoteScreen.h"

#include <cstdlib>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/remote_support/InputService.h"
#include "Corvane_Agent/remote_support/ScreenStreaming.h"
#include "platform/audio/AlsaAudioOutput.h"
#include "platform/input/X11InputEvents.h"
#include "platform/power/LogindSystemPower.h"
#include "platform/process/DesktopUser.h"
#include "platform/process/ProcessRunner.h"
#include "platform/screen/X11ScreenAccess.h"
#include "platform/screen/X11ScreenCapture.h"

namespace corvane::wiring {

AgentScreenAndInput makeAgentScreenAndInput(Clock& clock,
                                            std::function<std::string()> consoleUser) {
    const std::string display = screen::sessionXDisplay(std::getenv);
    const auto capture = std::make_shared<screen::X11ScreenCapture>(display);
    remote_support::InputServiceEnvironment input;
    input.helper.events = std::make_shared<input::X11InputEvents>(display);
    input.helper.screens = [capture] { return capture->screens(); };
    input.helper.audio = std::make_shared<audio::AlsaAudioOutput>();
    input.helper.clock = &clock;
    input.clock = &clock;
    // The viewer's power key is the console user's request to logind, decided by their rights.
    input.power = power::makeLogindSystemPower(
        std::make_shared<process::SystemProcessRunner>(clock),
        [consoleUser = std::move(consoleUser)] {
            return process::userWithOwnEnvironment(consoleUser ? consoleUser() : "");
        });
    input.systemIsInSleepState = [] { return Utility::shared().systemIsInSleepState(); };
    return {std::make_shared<remote_support::ScreenService>(
                remote_support::ScreenServiceEnvironment{capture, nullptr}),
            std::make_shared<remote_support::InputService>(std::move(input))};
}

}  // namespace corvane::wiring
