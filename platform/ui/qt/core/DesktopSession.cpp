#include "platform/ui/qt/core/DesktopSession.h"

#include <cstdlib>

namespace corvane::ui::qt {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

DesktopSession desktopSession(screen::DisplayProbe& probe, std::chrono::milliseconds bound) {
    if (isSet("QT_QPA_PLATFORM")) {
        return DesktopSession::ready;
    }
    if (!isSet("DISPLAY")) {
        return DesktopSession::none;
    }
    return probe.answers(bound) ? DesktopSession::ready : DesktopSession::notAnswering;
}

}  // namespace corvane::ui::qt
