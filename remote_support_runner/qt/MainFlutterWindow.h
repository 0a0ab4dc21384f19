#pragma once

#include <QMainWindow>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <optional>

#include "platform/power/DisplaySleepInhibitor.h"
#include "platform/screen/ScreenAccess.h"
#include "remote_support_runner/EngineChannel.h"

// The runner's main window: it starts the engine whose calls it answers, and takes the
// display-sleep hold. It stays hidden at launch; the engine draws the application's own UI.
namespace corvane::runner::qt {

struct MainFlutterWindowEnvironment {
    // None when the bundle names no engine: the window then answers nothing.
    std::optional<std::filesystem::path> engine;
    screen::ScreenAccess& screen;
    EngineChannel::Print print;
    std::function<std::shared_ptr<power::DisplaySleepInhibitor>()> sleepInhibitor;
};

class MainFlutterWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainFlutterWindow(MainFlutterWindowEnvironment environment);

    // The set-up: starts the engine and its channel, then takes the display-sleep hold. The
    // hold's outcome (none after the process's first attempt).
    std::optional<bool> awakeFromNib();
    bool engineRunning() const { return channel_ != nullptr; }

  private:
    void engineSpoke();

    MainFlutterWindowEnvironment environment_;
    std::unique_ptr<EngineChannel> channel_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace corvane::runner::qt
