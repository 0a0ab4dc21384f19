#pragma once

#include <chrono>
#include <functional>
#include <string>

class QWidget;

// What every Qt test executable shares: one QApplication on the offscreen platform, created on the
// main thread before the first test, and screenshots for a person to look at (never compared).
namespace corvane::testing {

// Saves what `widget` shows as "<build folder>/screenshots/<name>.png" and returns the path;
// fails the current test when the file cannot be written.
std::string saveScreenshot(QWidget& widget, const std::string& name);

// Processes Qt events (and main-queue blocks) until `done` holds or `limit` of real time has
// passed; returns whether `done` held.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace corvane::testing
