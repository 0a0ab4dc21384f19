#include "Corvane_Agent/jit_admin/NSAlertUtil.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jit_admin/AlertPlacement.h"
#include "Corvane_Agent/jit_admin/CustomAlertView.h"
#include "Corvane_Agent/jit_admin/JITLimits.h"
#include "Corvane_Agent/jit_admin/JITWindowEnvironment.h"

namespace corvane::jit {

namespace {

// Both registries live as long as the process and are used on the main thread only.
std::vector<NSAlertUtil::Window>& windowRegistry() {
    static auto* registry = new std::vector<NSAlertUtil::Window>;
    return *registry;
}

std::map<NSAlertUtil::Window, std::shared_ptr<DispatchTimer>>& dismissalRegistry() {
    static auto* registry = new std::map<NSAlertUtil::Window, std::shared_ptr<DispatchTimer>>;
    return *registry;
}

// The fade of each window on its way out, until the window closes.
std::map<NSAlertUtil::Window, std::shared_ptr<DispatchTimer>>& fadeRegistry() {
    static auto* registry = new std::map<NSAlertUtil::Window, std::shared_ptr<DispatchTimer>>;
    return *registry;
}

// Seconds as the clock's duration; what is not a positive finite number counts as none.
Clock::Duration delayOf(double seconds) {
    if (!(seconds > 0)) {
        return Clock::Duration::zero();
    }
    const std::chrono::duration<double> wanted(seconds);
    if (wanted >= Clock::Duration::max()) {
        return Clock::Duration::max();
    }
    return std::chrono::duration_cast<Clock::Duration>(wanted);
}

// Centred in the main screen's visible area; at the origin without a screen.
ui::ScreenRect alertFrame(const ui::MainScreen* screen) {
    ui::ScreenRect frame{0, 0, limits::kAlertWidth, limits::kAlertHeight};
    if (const auto visible = screen ? screen->visibleFrame() : std::nullopt) {
        frame.x = visible->x + visible->width * 0.5 - frame.width * 0.5;
        frame.y = visible->y + visible->height * 0.5 - frame.height * 0.5;
    }
    return frame;
}

// The visible area less the spacing kept above and below an alert: a taller card would cover a
// panel or leave its last lines off the screen.
std::optional<double> alertHeightLimit(const ui::MainScreen* screen) {
    const auto visible = screen ? screen->visibleFrame() : std::nullopt;
    if (!visible) {
        return std::nullopt;
    }
    return std::max(0.0, visible->height - 2 * limits::kAlertSpacing);
}

// An alert made while no place on the screen was free, with its duration, which runs from the
// moment it comes up.
struct WaitingAlert {
    NSAlertUtil::Window window;
    double duration;
};

// The alerts waiting for a free place, in the order they were made; main thread only.
std::deque<WaitingAlert>& waitingRegistry() {
    static auto* registry = new std::deque<WaitingAlert>;
    return *registry;
}

void showWaitingAlerts(const WindowEnvironment& environment);

void fadeOutAndClose(const WindowEnvironment& environment, const NSAlertUtil::Window& window) {
    window->animateAlpha(0, limits::kAlertFadeOut);
    fadeRegistry()[window] = DispatchTimer::oneShot(*environment.clock, *environment.mainQueue,
                                                    limits::kAlertFadeOut, [environment, window] {
                                                        window->close();
                                                        std::erase(windowRegistry(), window);
                                                        fadeRegistry().erase(window);
                                                        showWaitingAlerts(environment);
                                                    });
}

NSAlertUtil::Window makeAlertWindow(const WindowEnvironment& environment, std::string title,
                                    std::string message) {
    auto windowRef = std::make_shared<std::weak_ptr<ui::FloatingWindow>>();
    auto card =
        std::make_shared<CustomAlertView>(std::move(title), std::move(message), [windowRef] {
            if (auto window = windowRef->lock()) {
                NSAlertUtil::dismissAlert(std::move(window));
            }
        });
    NSAlertUtil::Window window = environment.windows->makeAlertWindow(
        alertFrame(environment.screen.get()), alertHeightLimit(environment.screen.get()),
        std::move(card));
    *windowRef = window;
    return window;
}

void armDismissal(const WindowEnvironment& environment, const NSAlertUtil::Window& window,
                  double duration) {
    const std::weak_ptr<ui::FloatingWindow> weak = window;
    dismissalRegistry()[window] = DispatchTimer::oneShot(
        *environment.clock, *environment.mainQueue, delayOf(duration), [weak] {
            if (auto pending = weak.lock()) {
                NSAlertUtil::dismissAlert(std::move(pending));
            }
        });
}

// Moves the window to a place where it covers no open alert and stays inside the screen's
// visible area, and brings it up there; false, with the window left unshown, when there is none.
bool showWhereFree(const WindowEnvironment& environment, const NSAlertUtil::Window& window,
                   double duration) {
    std::vector<ui::ScreenRect> open;
    for (const auto& other : windowRegistry()) {
        open.push_back(other->frame());
    }
    const ui::ScreenRect made = window->frame();
    const auto visible =
        environment.screen ? environment.screen->visibleFrame() : std::optional<ui::ScreenRect>();
    const auto place = placeAlert(made, open, visible, limits::kAlertSpacing);
    if (!place) {
        return false;
    }
    if (place->x != made.x || place->y != made.y) {
        window->moveTo(place->x, place->y);
    }
    windowRegistry().push_back(window);
    armDismissal(environment, window, duration);
    window->makeKeyAndOrderFront();
    return true;
}

// In the order they were made: a later alert does not overtake an earlier one that still waits.
void showWaitingAlerts(const WindowEnvironment& environment) {
    auto& waiting = waitingRegistry();
    while (!waiting.empty() &&
           showWhereFree(environment, waiting.front().window, waiting.front().duration)) {
        waiting.pop_front();
    }
}

void presentAlert(const WindowEnvironment& environment, std::string title, std::string message,
                  double duration) {
    NSAlertUtil::Window window = makeAlertWindow(environment, std::move(title), std::move(message));
    if (!waitingRegistry().empty() || !showWhereFree(environment, window, duration)) {
        LOG_INFO("No free place on the screen for the alert; it comes up once one is free");
        waitingRegistry().push_back({std::move(window), duration});
    }
}

}  // namespace

void NSAlertUtil::showAlert(std::string title, std::string message, double duration) {
    WindowEnvironment environment = installedWindowEnvironment();
    DispatchQueue& mainQueue = *environment.mainQueue;
    mainQueue.async([environment = std::move(environment), title = std::move(title),
                     message = std::move(message), duration]() mutable {
        presentAlert(environment, std::move(title), std::move(message), duration);
    });
}

void NSAlertUtil::dismissAlert(Window window) {
    WindowEnvironment environment = installedWindowEnvironment();
    DispatchQueue& mainQueue = *environment.mainQueue;
    mainQueue.async([environment = std::move(environment), window = std::move(window)] {
        if (const auto pending = dismissalRegistry().find(window);
            pending != dismissalRegistry().end()) {
            pending->second->cancel();
            dismissalRegistry().erase(pending);
        }
        fadeOutAndClose(environment, window);
    });
}

const std::vector<NSAlertUtil::Window>& NSAlertUtil::alertWindows() {
    return windowRegistry();
}

const std::map<NSAlertUtil::Window, std::shared_ptr<DispatchTimer>>&
NSAlertUtil::pendingDismissals() {
    return dismissalRegistry();
}

}  // namespace corvane::jit
