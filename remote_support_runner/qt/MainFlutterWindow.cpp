#include "remote_support_runner/qt/MainFlutterWindow.h"

#include <iostream>

#include "remote_support_runner/DisplaySleepAssertion.h"

namespace corvane::runner::qt {

MainFlutterWindow::MainFlutterWindow(MainFlutterWindowEnvironment environment)
    : environment_(std::move(environment)) {
    setWindowTitle("Corvane Remote Support");
    resize(800, 600);
}

std::optional<bool> MainFlutterWindow::awakeFromNib() {
    if (environment_.engine) {
        auto channel =
            EngineChannel::start(*environment_.engine, environment_.screen, environment_.print);
        if (channel) {
            channel_ = std::move(channel).value();
            notifier_ = std::make_unique<QSocketNotifier>(channel_->outputDescriptor(),
                                                          QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this,
                    &MainFlutterWindow::engineSpoke);
        } else {
            std::cerr << "The engine could not be started: " << channel.error().description
                      << std::endl;
        }
    }
    return DisplaySleepAssertion::shared().take(environment_.sleepInhibitor);
}

void MainFlutterWindow::engineSpoke() {
    if (!channel_->readAvailable()) {
        // The engine closed its output: it has ended, and with it the application.
        notifier_->setEnabled(false);
    }
}

}  // namespace corvane::runner::qt
