#pragma once

#include <string>
#include <vector>

#include "platform/notify/NotificationCenter.h"

// The launch arguments of a debug build, for runs without anyone at the menu: "--auto-reload"
// (with "--reload-interval <seconds>" and "--reload-count <n>") starts automatic reloading of the
// web view under test, "--clear-cache" clears its caches. They post the same requests as the
// "Debug" menu.
namespace corvane {

class TestingSupport {
  public:
    // `arguments`: the process's arguments, the program first. Nothing happens unless `debugMode`.
    static void handleLaunchArguments(const std::vector<std::string>& arguments,
                                      NotificationCenter& notifications, bool debugMode);
};

}  // namespace corvane
