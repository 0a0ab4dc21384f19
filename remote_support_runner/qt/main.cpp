// The remote-support application's runner: hosts the engine as its child, answers the
// screen-recording question and keeps the display awake until the agent ends it.
#include <QApplication>
#include <QDBusConnection>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/power/desktop/DesktopSleepInhibitor.h"
#include "platform/screen/X11ScreenAccess.h"
#include "remote_support_runner/EngineChannel.h"
#include "remote_support_runner/qt/MainFlutterWindow.h"
#include "remote_support_runner/qt/RunnerApplication.h"

int main(int argc, char** argv) {
    // An engine that ends while it is answered must not take the runner with it.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    corvane::runner::qt::configureRunnerApplication(application);

    const std::string display = corvane::screen::sessionXDisplay(std::getenv);
    corvane::screen::X11ScreenAccess screen(display);
    std::error_code error;
    auto engine =
        corvane::runner::engineProgramOf(std::filesystem::read_symlink("/proc/self/exe", error));
    if (!engine) {
        std::cerr << engine.error().description << std::endl;
    }
    corvane::runner::qt::MainFlutterWindow window({
        .engine = engine ? std::optional(engine.value()) : std::nullopt,
        .screen = screen,
        .print = [](const std::string& answer) { std::cout << answer << std::flush; },
        .sleepInhibitor =
            [&display] {
                return corvane::power::makeDesktopSleepInhibitor(QDBusConnection::sessionBus(),
                                                                 display);
            },
    });
    if (window.awakeFromNib() != true) {
        std::cerr << "Display-sleep hold: unavailable" << std::endl;
    }
    return application.exec();
}
