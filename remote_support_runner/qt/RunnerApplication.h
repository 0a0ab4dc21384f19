#pragma once

class QApplication;

// How the runner's application behaves whatever its window does: closing the window never quits
// the runner; the agent ends it, and with it the engine.
namespace corvane::runner::qt {

void configureRunnerApplication(QApplication& application);

}  // namespace corvane::runner::qt
