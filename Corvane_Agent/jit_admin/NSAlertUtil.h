#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchTimer.h"
#include "platform/ui/FloatingWindows.h"

// The floating alert: a small card in the middle of the main screen, above normal windows, with
// the application's icon, a title, an optional message and "OK". It closes itself `duration`
// seconds after it came up, or at "OK", and fades out as it closes. Any number can be open; each
// lives and closes on its own, and a later one stands clear of the open ones inside the screen's
// visible area (AlertPlacement.h). One that finds no free place there waits, unshown, until an
// open one has closed; waiting alerts come up in the order they were made.
//
// Thread-safety: showAlert() and dismissAlert() from any thread; they post their work to the main
// queue of the installed window environment (JITWindowEnvironment.h), which takes the environment
// at the call. Everything else, the two registries included, belongs to the main thread.
namespace corvane::jit {

class NSAlertUtil {
  public:
    using Window = std::shared_ptr<ui::FloatingWindow>;

    NSAlertUtil() = delete;

    // Returns at once; the alert comes up on the main loop. A duration of 0 or less (or not a
    // number) fades the alert out right after it is shown.
    static void showAlert(std::string title, std::string message, double duration);
    // Cancels the window's pending dismissal and fades it out, on the main loop.
    static void dismissAlert(Window window);

    // The open alert windows, in the order they were shown.
    static const std::vector<Window>& alertWindows();
    // The automatic dismissal still pending for each alert window.
    static const std::map<Window, std::shared_ptr<DispatchTimer>>& pendingDismissals();
};

}  // namespace corvane::jit
