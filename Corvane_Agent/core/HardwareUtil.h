#pragma once

#include <string>

namespace corvane {

class HardwareUtil {
  public:
    // The agent's version as the build sets it ("0.1.0").
    static std::string getAppVersion();
};

}  // namespace corvane
