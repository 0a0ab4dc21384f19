#pragma once

// Lets Qt's event loop drive the main queue in place of MainRunLoop::run(): blocks posted from any
// thread, clock timers' blocks and stop requests reach the thread running the Qt application.
namespace corvane::ui::qt {

// Runs the application's event loop on the calling thread, which must be the one that created the
// QApplication, until MainRunLoop::stop(); pending main-queue blocks run first. Closing the last
// window does not end it. Returns Qt's exit code.
int runMainLoop();

}  // namespace corvane::ui::qt
