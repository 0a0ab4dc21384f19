#include "Corvane_Agent/core/HardwareUtil.h"

namespace corvane {

std::string HardwareUtil::getAppVersion() {
    return CORVANE_VERSION;
}

}  // namespace corvane
