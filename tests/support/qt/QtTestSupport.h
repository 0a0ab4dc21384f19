#pragma once

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

// What every Qt test executable shares: one QApplication on the offscreen platform, created on the
// main thread before the first test, and screenshots for a person to look at (never compared).
namespace corvane::testing {

// Saves what `widget` shows, once its pending layouts have run, as
// "<build folder>/screenshots/<name>.png" and returns the path;
// fails the current test when the file cannot be written.
std::string saveScreenshot(QWidget& widget, const std::string& name);

// Processes Qt events (and main-queue blocks) until `done` holds or `limit` of real time has
// passed; returns whether `done` held.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

// The first visible top-level window of type `Window`; nullptr when none is shown.
template <typename Window>
Window* shownWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<Window*>(widget); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

// Runs the pending main-queue blocks and Qt events, and deletes the windows that closed.
void settleWindows();

}  // namespace corvane::testing
