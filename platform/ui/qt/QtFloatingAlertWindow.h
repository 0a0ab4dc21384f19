#pragma once

#include <QGraphicsEffect>
#include <QIcon>
#include <memory>
#include <optional>

#include "platform/ui/FloatingWindows.h"
#include "platform/ui/qt/QtFloatingWindow.h"

class QLabel;
class QScrollArea;
class QShowEvent;

// The floating alert's window: borderless, above normal windows and without a taskbar entry,
// holding the card of an AlertCardModel. The card (the icon, the title, the message and "OK")
// paints its own rounded background and, on a clear background where a compositing manager draws
// one, casts a soft shadow; once shown it grows from 90 % and fades in. A message too long for
// the height the window may take scrolls inside the card, which then shows whole lines only. Only
// the model closes the window.
//
// Thread-safety: main thread only, like every widget.
namespace corvane::ui::qt {

// Draws what it covers scaled about its middle and at an opacity: the card's entrance.
class AlertCardEffect : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

  public:
    explicit AlertCardEffect(QObject* parent = nullptr);

    qreal scale() const { return scale_; }
    void setScale(qreal scale);
    qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity);

  protected:
    void draw(QPainter* painter) override;

  private:
    qreal scale_;
    qreal opacity_;
};

class QtFloatingAlertWindow : public ModelClosedWindow {
  public:
    static constexpr const char* kObjectName = "FloatingAlert";
    // Object names of the parts that the model does not name.
    static constexpr const char* kCard = "card";
    static constexpr const char* kIcon = "icon";
    static constexpr const char* kMessageArea = "messageArea";

    // What is drawn around the card: a clear margin with the card's shadow in it, which only a
    // compositing manager paints (without one the margin comes out black), or nothing.
    enum class Backdrop { translucent, none };

    // `icon` is drawn at 64 × 64 points with rounded corners, at the screen's pixel density. With
    // the translucent backdrop the window stands at `frame`, grown downwards and sideways when the
    // card needs more room; without it the window is as large as the card, in the middle of
    // `frame`. The window is never taller than `maximumHeight` when one is given.
    QtFloatingAlertWindow(std::shared_ptr<AlertCardModel> model, const QIcon& icon,
                          const ScreenRect& frame, std::optional<double> maximumHeight,
                          Backdrop backdrop);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The icon, the title, the scrolling message and the OK button, one under the other.
    void fillCard(QWidget& card, const QIcon& icon);
    // The card in its holder, with room for the shadow when the backdrop is translucent, and the
    // holder in the middle of the window.
    void layOutWindow(QWidget& holder, QWidget& card, bool translucent);
    // Sizes the window for the card, within the maximum height, and sets it at `frame`.
    void placeAt(const ScreenRect& frame, bool translucent);
    void bind(const std::string& name);
    // Gives the message area the message's height, or as many whole lines as its room holds.
    void fitMessage();
    void comeUp();

    const std::shared_ptr<AlertCardModel> model_;
    AlertCardEffect* entrance_;
    QLabel* title_;
    QLabel* message_;
    QScrollArea* messageArea_ = nullptr;
    QLayout* windowLayout_ = nullptr;
    const std::optional<int> maximumHeight_;
    // The height the message area may take within the window's maximum height; none: any.
    std::optional<int> messageRoom_;
};

}  // namespace corvane::ui::qt
