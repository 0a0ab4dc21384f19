#include "Corvane_Agent/jit_admin/TimerNotificationUtil.h"

#include <atomic>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jit_admin/JITLimits.h"
#include "Corvane_Agent/jit_admin/RightBottomTimerNotification.h"
#include "platform/dispatch/DispatchTimer.h"

namespace corvane::jit {

namespace detail {

// A controller's countdown. The tick and calls posted to the main queue hold it, so it may outlive
// its controller for as long as they wait; `released` then keeps it from acting.
struct CountdownState : std::enable_shared_from_this<CountdownState> {
    explicit CountdownState(WindowEnvironment windowEnvironment)
        : environment(std::move(windowEnvironment)) {}

    // Runs `call` now on the main thread when nothing posted waits, else posts it behind.
    void runInOrder(std::function<void(CountdownState&)> call);

    void show(std::string newMessage, std::string newTitle, double duration, std::string identifier,
              std::function<void()> completion);
    void tick();
    void finishNotification();
    void cancelAllNotifications();
    void createNotificationWindow();
    void closeNotificationWindow();
    void stopTimer();
    void redraw();

    const WindowEnvironment environment;

    // Main thread only.
    bool isVisible = false;
    double timeRemaining = 0;
    std::string message;
    std::string title = TimerNotificationUtil::kDefaultTitle;
    std::shared_ptr<DispatchTimer> timer;
    std::shared_ptr<RightBottomTimerNotification> hostingController;
    std::shared_ptr<ui::FloatingWindow> windowController;
    std::optional<std::string> currentIdentifier;
    std::function<void()> completionHandler;

    // Any thread.
    std::atomic<int> postedCalls{0};
    std::atomic<bool> released{false};
};

namespace {

// The log lines of a cancel carry the name of the operation, also when it runs posted.
void logCancel(const char* text) {
    Logger::shared().log(LogLevel::INFO, __FILE__, "cancelAllNotifications()", __LINE__, text);
}

}  // namespace

void CountdownState::runInOrder(std::function<void(CountdownState&)> call) {
    if (isMainThread() && postedCalls.load() == 0) {
        call(*this);
        return;
    }
    ++postedCalls;
    environment.mainQueue->async([self = shared_from_this(), call = std::move(call)] {
        --self->postedCalls;
        call(*self);
    });
}

void CountdownState::show(std::string newMessage, std::string newTitle, double duration,
                          std::string identifier, std::function<void()> completion) {
    if (released) {
        return;
    }
    timeRemaining = duration;
    message = std::move(newMessage);
    title = std::move(newTitle);
    isVisible = true;
    currentIdentifier = std::move(identifier);
    completionHandler = std::move(completion);
    stopTimer();
    timer =
        DispatchTimer::repeating(*environment.clock, *environment.mainQueue, limits::kCountdownTick,
                                 false, [weak = weak_from_this()] {
                                     if (const auto self = weak.lock(); self && !self->released) {
                                         self->tick();
                                     }
                                 });
    createNotificationWindow();
}

void CountdownState::tick() {
    if (timeRemaining > 0) {
        timeRemaining -= 1;
        redraw();
        return;
    }
    finishNotification();
}

void CountdownState::finishNotification() {
    stopTimer();
    isVisible = false;
    closeNotificationWindow();
    if (auto completion = std::exchange(completionHandler, nullptr)) {
        completion();
    }
}

void CountdownState::cancelAllNotifications() {
    logCancel("Cancelling all active notifications");
    if (!isVisible) {
        logCancel("No active notifications to cancel");
        return;
    }
    stopTimer();
    isVisible = false;
    closeNotificationWindow();
    completionHandler = nullptr;
    currentIdentifier.reset();
    logCancel("All notifications cancelled");
}

void CountdownState::createNotificationWindow() {
    closeNotificationWindow();
    hostingController = std::make_shared<RightBottomTimerNotification>(message, timeRemaining);
    ui::ScreenRect frame{0, 0, limits::kCountdownWidth, limits::kCountdownHeight};
    if (const auto visible =
            environment.screen ? environment.screen->visibleFrame() : std::nullopt) {
        frame.x = visible->right() - limits::kCountdownWidth - limits::kCountdownInset;
        frame.y = visible->bottom() - limits::kCountdownInset - limits::kCountdownHeight;
    }
    windowController = environment.windows->makeCountdownWindow(frame, title, hostingController);
    windowController->makeKeyAndOrderFront();
}

void CountdownState::closeNotificationWindow() {
    if (windowController) {
        windowController->close();
    }
    windowController.reset();
    hostingController.reset();
}

void CountdownState::stopTimer() {
    if (timer) {
        timer->cancel();
    }
    timer.reset();
}

void CountdownState::redraw() {
    if (hostingController) {
        hostingController->refresh(message, timeRemaining);
    }
}

}  // namespace detail

TimerNotificationUtil::TimerNotificationUtil()
    : TimerNotificationUtil(installedWindowEnvironment()) {}

TimerNotificationUtil::TimerNotificationUtil(WindowEnvironment environment)
    : state_(std::make_shared<detail::CountdownState>(std::move(environment))) {}

TimerNotificationUtil::~TimerNotificationUtil() {
    state_->released = true;
    state_->runInOrder([](detail::CountdownState& state) {
        state.stopTimer();
        state.isVisible = false;
        state.completionHandler = nullptr;
        state.closeNotificationWindow();
    });
}

bool TimerNotificationUtil::isVisible() const {
    return state_->isVisible;
}

double TimerNotificationUtil::timeRemaining() const {
    return state_->timeRemaining;
}

const std::string& TimerNotificationUtil::message() const {
    return state_->message;
}

void TimerNotificationUtil::setTitle(std::string title) {
    state_->title = std::move(title);
}

const std::optional<std::string>& TimerNotificationUtil::currentIdentifier() const {
    return state_->currentIdentifier;
}

void TimerNotificationUtil::showTimerNotification(std::string message, std::string title,
                                                  double duration, std::string identifier,
                                                  std::function<void()> completion) {
    state_->runInOrder([message = std::move(message), title = std::move(title), duration,
                        identifier = std::move(identifier),
                        completion = std::move(completion)](detail::CountdownState& state) mutable {
        state.show(std::move(message), std::move(title), duration, std::move(identifier),
                   std::move(completion));
    });
}

void TimerNotificationUtil::cancelAllNotifications() {
    state_->runInOrder([](detail::CountdownState& state) { state.cancelAllNotifications(); });
}

}  // namespace corvane::jit
