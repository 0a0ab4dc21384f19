#include "platform/ui/FloatingWindows.h"

#include <utility>

namespace corvane::ui {

RecordedFloatingWindow::RecordedFloatingWindow(FloatingWindowKind kind, ScreenRect frame,
                                               std::string title,
                                               std::shared_ptr<AlertCardModel> card,
                                               std::shared_ptr<CountdownContentModel> content,
                                               Clock& clock, Sink sink)
    : kind_(kind),
      frame_(frame),
      title_(std::move(title)),
      card_(std::move(card)),
      content_(std::move(content)),
      clock_(clock),
      sink_(std::move(sink)) {}

void RecordedFloatingWindow::log(const std::string& what) const {
    if (!sink_) {
        return;
    }
    const std::string name =
        kind_ == FloatingWindowKind::alert ? "Floating alert" : "Countdown window";
    const std::string message = card_ ? card_->message().text : content_->message().text;
    sink_("[UI] " + name + " " + what + ": " + title_ + ": " + message);
}

void RecordedFloatingWindow::makeKeyAndOrderFront() {
    if (closedAt_) {
        return;
    }
    if (++timesOrderedFront_ == 1) {
        log("shown");
    }
}

void RecordedFloatingWindow::animateAlpha(double alpha, std::chrono::milliseconds duration) {
    alphaAnimations_.push_back(AlphaAnimation{alpha, duration, clock_.now()});
}

void RecordedFloatingWindow::moveTo(double x, double y) {
    frame_.x = x;
    frame_.y = y;
}

void RecordedFloatingWindow::close() {
    if (closedAt_) {
        return;
    }
    closedAt_ = clock_.now();
    log("closed");
}

RecordingFloatingWindowLayer::RecordingFloatingWindowLayer(Clock& clock,
                                                           RecordedFloatingWindow::Sink sink)
    : clock_(clock), sink_(std::move(sink)) {}

std::shared_ptr<FloatingWindow> RecordingFloatingWindowLayer::makeAlertWindow(
    const ScreenRect& frame, std::optional<double>, std::shared_ptr<AlertCardModel> card) {
    std::string title = card->title().text;
    auto window =
        std::make_shared<RecordedFloatingWindow>(FloatingWindowKind::alert, frame, std::move(title),
                                                 std::move(card), nullptr, clock_, sink_);
    windows_.push_back(window);
    return window;
}

std::shared_ptr<FloatingWindow> RecordingFloatingWindowLayer::makeCountdownWindow(
    const ScreenRect& frame, const std::string& title,
    std::shared_ptr<CountdownContentModel> content) {
    auto window = std::make_shared<RecordedFloatingWindow>(
        FloatingWindowKind::countdown, frame, title, nullptr, std::move(content), clock_, sink_);
    windows_.push_back(window);
    return window;
}

std::vector<std::shared_ptr<RecordedFloatingWindow>> RecordingFloatingWindowLayer::openWindows()
    const {
    std::vector<std::shared_ptr<RecordedFloatingWindow>> open;
    for (const auto& window : windows_) {
        if (!window->closedAt()) {
            open.push_back(window);
        }
    }
    return open;
}

}  // namespace corvane::ui
