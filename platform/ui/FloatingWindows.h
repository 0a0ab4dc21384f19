#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/ui/ControlState.h"

// Small windows that float above normal windows and that a view model drives itself: the model
// decides when each one shows, fades and closes, the toolkit only draws and animates them. And the
// main screen, which places them.
namespace corvane::ui {

// A rectangle on the desktop in points; the origin is the top-left corner, y grows downwards.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double right() const { return x + width; }
    double bottom() const { return y + height; }
    bool operator==(const ScreenRect&) const = default;
};

class MainScreen {
  public:
    virtual ~MainScreen() = default;
    // The main screen less its panels and docks; none when there is no screen.
    virtual std::optional<ScreenRect> visibleFrame() const = 0;
};

// A screen that never changes: none when headless, a chosen area in tests.
class FixedMainScreen : public MainScreen {
  public:
    explicit FixedMainScreen(std::optional<ScreenRect> visibleFrame = std::nullopt)
        : visibleFrame_(visibleFrame) {}
    std::optional<ScreenRect> visibleFrame() const override { return visibleFrame_; }

  private:
    const std::optional<ScreenRect> visibleFrame_;
};

// The floating alert's card as its view model exposes it: an icon, the title, the message (hidden:
// no message line) and "OK". The toolkit calls cardDidAppear() once the card is on screen and
// grows and fades the card in when isVisible() turns true. Main thread only.
class AlertCardModel {
  public:
    // Names as the change observer reports them.
    static constexpr const char* kTitle = "title";
    static constexpr const char* kMessage = "message";
    static constexpr const char* kOkButton = "okButton";
    static constexpr const char* kIsVisible = "isVisible";

    virtual ~AlertCardModel() = default;
    virtual const ControlState& title() const = 0;
    virtual const ControlState& message() const = 0;
    virtual const ControlState& okButton() const = 0;
    virtual bool isVisible() const = 0;
    virtual void setChangeObserver(ChangeObserver observer) = 0;
    virtual void cardDidAppear() = 0;
    virtual void okPressed() = 0;
};

// What the session countdown window shows: the message above the remaining time. Main thread only.
class CountdownContentModel {
  public:
    static constexpr const char* kMessage = "message";
    static constexpr const char* kSessionTime = "sessionTime";

    virtual ~CountdownContentModel() = default;
    virtual const ControlState& message() const = 0;
    virtual const ControlState& sessionTime() const = 0;
    virtual void setChangeObserver(ChangeObserver observer) = 0;
};

// One floating window. Main thread only.
class FloatingWindow {
  public:
    virtual ~FloatingWindow() = default;
    virtual void makeKeyAndOrderFront() = 0;
    // Animates the window's opacity to `alpha` over `duration`; it stays open at the end.
    virtual void animateAlpha(double alpha, std::chrono::milliseconds duration) = 0;
    // Orders the window out and closes it for good; later calls do nothing.
    virtual void close() = 0;
    // Where the window stands, as large as it has grown for its content.
    virtual ScreenRect frame() const = 0;
    // Moves its top-left corner to `x`, `y`; its size stays.
    virtual void moveTo(double x, double y) = 0;
};

// Makes the floating windows; both stay above normal windows and show nothing before
// makeKeyAndOrderFront(). Main thread only.
class FloatingWindowLayer {
  public:
    virtual ~FloatingWindowLayer() = default;
    // Borderless, on a clear background, without a taskbar entry; the card stands in the middle
    // of `frame`. The window is never taller than `maximumHeight` when one is given: a message
    // that needs more scrolls inside the card.
    virtual std::shared_ptr<FloatingWindow> makeAlertWindow(
        const ScreenRect& frame, std::optional<double> maximumHeight,
        std::shared_ptr<AlertCardModel> card) = 0;
    // Titled `title` from now on; the user may minimise it but not close it.
    virtual std::shared_ptr<FloatingWindow> makeCountdownWindow(
        const ScreenRect& frame, const std::string& title,
        std::shared_ptr<CountdownContentModel> content) = 0;
};

enum class FloatingWindowKind { alert, countdown };

// A window of RecordingFloatingWindowLayer and what was done to it, with the clock's times.
class RecordedFloatingWindow : public FloatingWindow {
  public:
    struct AlphaAnimation {
        double alpha;
        std::chrono::milliseconds duration;
        Clock::TimePoint at;
    };
    using Sink = std::function<void(const std::string& line)>;

    RecordedFloatingWindow(FloatingWindowKind kind, ScreenRect frame, std::string title,
                           std::shared_ptr<AlertCardModel> card,
                           std::shared_ptr<CountdownContentModel> content, Clock& clock, Sink sink);

    void makeKeyAndOrderFront() override;
    void animateAlpha(double alpha, std::chrono::milliseconds duration) override;
    void close() override;
    ScreenRect frame() const override { return frame_; }
    void moveTo(double x, double y) override;

    FloatingWindowKind kind() const { return kind_; }
    // The window's title: the card's title for an alert.
    const std::string& title() const { return title_; }
    // The card of an alert (else null) and the content of a countdown window (else null).
    const std::shared_ptr<AlertCardModel>& card() const { return card_; }
    const std::shared_ptr<CountdownContentModel>& content() const { return content_; }
    int timesOrderedFront() const { return timesOrderedFront_; }
    const std::vector<AlphaAnimation>& alphaAnimations() const { return alphaAnimations_; }
    std::optional<Clock::TimePoint> closedAt() const { return closedAt_; }
    bool isOpen() const { return timesOrderedFront_ > 0 && !closedAt_; }

  private:
    // "[UI] " + what happened + the title and the message shown.
    void log(const std::string& what) const;

    const FloatingWindowKind kind_;
    ScreenRect frame_;
    const std::string title_;
    const std::shared_ptr<AlertCardModel> card_;
    const std::shared_ptr<CountdownContentModel> content_;
    Clock& clock_;
    const Sink sink_;
    int timesOrderedFront_ = 0;
    std::vector<AlphaAnimation> alphaAnimations_;
    std::optional<Clock::TimePoint> closedAt_;
};

// Stands in for the toolkit when there is no display, and records for tests. Each window writes
// one "[UI] " line with its title and message to `sink` when it is first shown and one when it
// is closed.
//
// Thread-safety: main thread only, like every floating window. The clock must outlive the layer.
class RecordingFloatingWindowLayer : public FloatingWindowLayer {
  public:
    RecordingFloatingWindowLayer(Clock& clock, RecordedFloatingWindow::Sink sink);

    std::shared_ptr<FloatingWindow> makeAlertWindow(const ScreenRect& frame,
                                                    std::optional<double> maximumHeight,
                                                    std::shared_ptr<AlertCardModel> card) override;
    std::shared_ptr<FloatingWindow> makeCountdownWindow(
        const ScreenRect& frame, const std::string& title,
        std::shared_ptr<CountdownContentModel> content) override;

    // Every window made so far, in order.
    const std::vector<std::shared_ptr<RecordedFloatingWindow>>& windows() const { return windows_; }
    // The windows made and not closed yet, in order.
    std::vector<std::shared_ptr<RecordedFloatingWindow>> openWindows() const;

  private:
    Clock& clock_;
    const RecordedFloatingWindow::Sink sink_;
    std::vector<std::shared_ptr<RecordedFloatingWindow>> windows_;
};

}  // namespace corvane::ui
