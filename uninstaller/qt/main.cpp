// The uninstaller: one window whose Uninstall runs the script of its own bundle as root.
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include "platform/dispatch/Clock.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/syslog/SystemLog.h"
#include "uninstaller/PasswordGate.h"
#include "uninstaller/UninstallerLimits.h"
#include "uninstaller/ViewController.h"
#include "uninstaller/qt/UninstallerWindow.h"

namespace {

// "<bundle>/Contents/Resources/" + the script's name, the bundle being the one whose
// "Contents/MacOS" holds this program.
std::filesystem::path scriptOfThisBundle() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return program.parent_path().parent_path() / "Resources" /
           corvane::uninstaller::kScriptResource;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::error_code error;
    const auto icon = corvane::uninstaller::qt::agentBundleIcon(
        std::filesystem::read_symlink("/proc/self/exe", error));
    if (!error && std::filesystem::is_regular_file(icon, error)) {
        QApplication::setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    }
    corvane::process::SystemProcessRunner runner(corvane::Clock::system());
    corvane::uninstaller::qt::UninstallerWindow window([] { QCoreApplication::quit(); });
    corvane::uninstaller::ViewController controller({
        .presenter = window,
        .runner = runner,
        .suiteFile = corvane::uninstaller::suiteFile(),
        .script = scriptOfThisBundle(),
        .root = corvane::paths::rootFolder(),
        .report =
            [](std::string_view line) {
                corvane::systemlog::info(line);
                std::cout << line << std::endl;
            },
    });
    window.bind(controller);
    window.showCentred();
    QTimer::singleShot(0, &window, [&controller] { controller.checkPassword(); });
    return QApplication::exec();
}
