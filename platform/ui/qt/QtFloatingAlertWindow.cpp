#include "platform/ui/qt/QtFloatingAlertWindow.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMargins>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/ui/qt/QtModernAlertButton.h"

namespace corvane::ui::qt {

namespace {

constexpr int kMinimumCardWidth = 280;
constexpr int kIdealCardWidth = 320;
constexpr int kMaximumCardWidth = 360;
constexpr qreal kCardCornerRadius = 16;
constexpr qreal kBackgroundOpacity = 0.95;
constexpr qreal kBorderOpacity = 0.3;
constexpr qreal kBorderWidth = 0.5;
constexpr int kIconSize = 64;
constexpr qreal kIconCornerRadius = 12;
constexpr qreal kTitlePointSize = 16;
constexpr qreal kMessagePointSize = 14;
// Paddings and spacings of the card's content block and of its button.
constexpr QMargins kContentPadding{24, 24, 24, 20};
constexpr int kContentSpacing = 20;
constexpr int kTextSpacing = 12;
constexpr QMargins kButtonPadding{16, 0, 16, 16};
// Room around the card for its shadow, which falls downwards.
constexpr int kShadowRadius = 20;
constexpr int kShadowOffset = 10;
constexpr qreal kShadowOpacity = 0.4;
// The entrance: from 90 % and transparent, with a little overshoot as a spring has.
constexpr qreal kHiddenScale = 0.9;
constexpr int kEntranceMilliseconds = 500;
constexpr qreal kEntranceOvershoot = 0.6;

// Asks the icon for its image at the screen's pixel density, so that a drawn icon is drawn for
// it and an image file is only ever scaled down from its own size.
QPixmap roundedIcon(const QIcon& source, qreal ratio) {
    QPixmap icon(QSize(kIconSize, kIconSize) * ratio);
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);
    const QPixmap image = source.pixmap(QSize(kIconSize, kIconSize), ratio);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kIconSize, kIconSize), kIconCornerRadius, kIconCornerRadius);
    painter.setClipPath(clip);
    painter.drawPixmap(QRectF(0, 0, kIconSize, kIconSize), image, QRectF(image.rect()));
    return icon;
}

// The texts come from the server: shown as they are, never as markup.
QLabel* makeText(QWidget* parent, const char* name, qreal pointSize, QFont::Weight weight) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// The card's rounded background with its hairline border; as wide as it ideally is and as high
// as its content then needs.
class AlertCard : public QWidget {
  public:
    explicit AlertCard(QWidget* parent) : QWidget(parent) {
        setObjectName(QtFloatingAlertWindow::kCard);
        setMinimumWidth(kMinimumCardWidth);
        setMaximumWidth(kMaximumCardWidth);
    }

    QSize sizeHint() const override {
        return QSize(kIdealCardWidth, layout()->totalHeightForWidth(kIdealCardWidth));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const qreal inset = kBorderWidth / 2;
        shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                             kCardCornerRadius, kCardCornerRadius);
        QColor background = palette().color(QPalette::Window);
        background.setAlphaF(kBackgroundOpacity);
        painter.fillPath(shape, background);
        QColor border = palette().color(QPalette::Mid);
        border.setAlphaF(kBorderOpacity);
        painter.strokePath(shape, QPen(border, kBorderWidth));
    }
};

}  // namespace

AlertCardEffect::AlertCardEffect(QObject* parent)
    : QGraphicsEffect(parent), scale_(kHiddenScale), opacity_(0) {}

void AlertCardEffect::setScale(qreal scale) {
    scale_ = scale;
    update();
}

void AlertCardEffect::setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void AlertCardEffect::draw(QPainter* painter) {
    QPoint offset;
    const QPixmap pixmap =
        sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (pixmap.isNull()) {
        return;
    }
    painter->save();
    painter->setOpacity(opacity_);
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
    painter->translate(centre);
    painter->scale(scale_, scale_);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

QtFloatingAlertWindow::QtFloatingAlertWindow(std::shared_ptr<AlertCardModel> model,
                                             const QIcon& icon, const ScreenRect& frame,
                                             std::optional<double> maximumHeight, Backdrop backdrop)
    : ModelClosedWindow(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      model_(std::move(model)),
      maximumHeight_(maximumHeight ? std::optional<int>(static_cast<int>(*maximumHeight))
                                   : std::nullopt) {
    setObjectName(kObjectName);
    const bool translucent = backdrop == Backdrop::translucent;
    setAttribute(Qt::WA_TranslucentBackground, translucent);

    // The card's shadow is drawn inside this holder, which the entrance scales and fades.
    auto* holder = new QWidget(this);
    entrance_ = new AlertCardEffect(holder);
    holder->setGraphicsEffect(entrance_);
    auto* card = new AlertCard(holder);
    if (translucent) {
        auto* shadow = new QGraphicsDropShadowEffect(card);
        shadow->setBlurRadius(kShadowRadius);
        shadow->setOffset(0, kShadowOffset);
        shadow->setColor(QColor::fromRgbF(0, 0, 0, kShadowOpacity));
        card->setGraphicsEffect(shadow);
    }
    fillCard(*card, icon);
    layOutWindow(*holder, *card, translucent);

    bind(AlertCardModel::kTitle);
    bind(AlertCardModel::kMessage);
    model_->setChangeObserver(
        [window = QPointer<QtFloatingAlertWindow>(this)](const std::string& name) {
            if (window) {
                window->bind(name);
            }
        });
    placeAt(frame, translucent);
}

void QtFloatingAlertWindow::fillCard(QWidget& card, const QIcon& icon) {
    auto* iconLabel = new QLabel(&card);
    iconLabel->setObjectName(kIcon);
    iconLabel->setFixedSize(kIconSize, kIconSize);
    iconLabel->setPixmap(roundedIcon(icon, devicePixelRatioF()));

    title_ = makeText(&card, AlertCardModel::kTitle, kTitlePointSize, QFont::Medium);
    message_ = makeText(&card, AlertCardModel::kMessage, kMessagePointSize, QFont::Normal);
    QPalette secondary = message_->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    message_->setPalette(secondary);
    // The message scrolls on the card's own background, a line per step.
    messageArea_ = new QScrollArea(&card);
    messageArea_->setObjectName(kMessageArea);
    messageArea_->setFrameShape(QFrame::NoFrame);
    messageArea_->setWidgetResizable(true);
    messageArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageArea_->setAutoFillBackground(false);
    messageArea_->viewport()->setAutoFillBackground(false);
    messageArea_->setWidget(message_);
    message_->setAutoFillBackground(false);
    messageArea_->verticalScrollBar()->setSingleStep(message_->fontMetrics().lineSpacing());

    auto* ok = new QtModernAlertButton(QString::fromStdString(model_->okButton().text), &card);
    ok->setObjectName(AlertCardModel::kOkButton);
    connect(ok, &QAbstractButton::clicked, this, [this] { model_->okPressed(); });

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTextSpacing);
    texts->addWidget(title_);
    texts->addWidget(messageArea_);
    auto* content = new QVBoxLayout;
    content->setContentsMargins(kContentPadding);
    content->setSpacing(kContentSpacing);
    content->addWidget(iconLabel, 0, Qt::AlignHCenter);
    content->addLayout(texts);
    auto* button = new QVBoxLayout;
    button->setContentsMargins(kButtonPadding);
    button->addWidget(ok);
    auto* cardLayout = new QVBoxLayout(&card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    cardLayout->addLayout(content);
    cardLayout->addLayout(button);
}

void QtFloatingAlertWindow::layOutWindow(QWidget& holder, QWidget& card, bool translucent) {
    auto* holderLayout = new QVBoxLayout(&holder);
    if (translucent) {
        holderLayout->setContentsMargins(kShadowRadius, kShadowRadius, kShadowRadius,
                                         kShadowRadius + kShadowOffset);
    } else {
        holderLayout->setContentsMargins(0, 0, 0, 0);
    }
    holderLayout->addWidget(&card);
    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    // The window's size is set below from the card's; the layout's own minimum, taken from sizes
    // it keeps from before the message area was fitted, must not grow it when it shows.
    windowLayout->setSizeConstraint(QLayout::SetNoConstraint);
    windowLayout->addWidget(&holder, 0, Qt::AlignCenter);
    windowLayout_ = windowLayout;
}

void QtFloatingAlertWindow::placeAt(const ScreenRect& frame, bool translucent) {
    // The layouts are asked once, with the whole message: the sizes they keep are not asked again
    // after the message area shrinks, so the window's height follows from the area's.
    QSize needed = windowLayout_->totalSizeHint();
    if (maximumHeight_) {
        const bool hidden = model_->message().hidden;
        const int shown = hidden ? 0 : messageArea_->maximumHeight();
        messageRoom_ = shown + *maximumHeight_ - needed.height();
        fitMessage();
        if (!hidden) {
            needed.rheight() += messageArea_->maximumHeight() - shown;
        }
    }
    const QRect place(static_cast<int>(std::lround(frame.x)),
                      static_cast<int>(std::lround(frame.y)), static_cast<int>(frame.width),
                      static_cast<int>(frame.height));
    if (translucent) {
        setGeometry(QRect(place.topLeft(), needed.expandedTo(place.size())));
    } else {
        // The window is the card alone, in the middle of the frame, or from its corner on when
        // the card is larger.
        const QPoint inset(std::max(0, (place.width() - needed.width()) / 2),
                           std::max(0, (place.height() - needed.height()) / 2));
        setGeometry(QRect(place.topLeft() + inset, needed));
    }
}

void QtFloatingAlertWindow::bind(const std::string& name) {
    if (name == AlertCardModel::kTitle) {
        title_->setText(QString::fromStdString(model_->title().text));
    } else if (name == AlertCardModel::kMessage) {
        message_->setText(QString::fromStdString(model_->message().text));
        message_->setHidden(model_->message().hidden);
        messageArea_->setHidden(model_->message().hidden);
        fitMessage();
    } else if (name == AlertCardModel::kIsVisible && model_->isVisible()) {
        comeUp();
    }
}

void QtFloatingAlertWindow::fitMessage() {
    const int textWidth = kIdealCardWidth - kContentPadding.left() - kContentPadding.right();
    const int whole = std::max(0, message_->heightForWidth(textWidth));
    if (!messageRoom_ || whole <= *messageRoom_) {
        messageArea_->setFixedHeight(whole);
        messageArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return;
    }
    const int line = message_->fontMetrics().lineSpacing();
    messageArea_->setFixedHeight(std::max(1, *messageRoom_ / line) * line);
    messageArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void QtFloatingAlertWindow::comeUp() {
    auto* group = new QParallelAnimationGroup(this);
    QEasingCurve spring(QEasingCurve::OutBack);
    spring.setOvershoot(kEntranceOvershoot);
    for (const auto& [property, end] : {std::pair{"scale", 1.0}, std::pair{"opacity", 1.0}}) {
        auto* animation = new QPropertyAnimation(entrance_, property, group);
        animation->setDuration(kEntranceMilliseconds);
        animation->setEndValue(end);
        animation->setEasingCurve(property == std::string_view("scale") ? spring
                                                                        : QEasingCurve::OutCubic);
        group->addAnimation(animation);
    }
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void QtFloatingAlertWindow::showEvent(QShowEvent* event) {
    ModelClosedWindow::showEvent(event);
    model_->cardDidAppear();
}

}  // namespace corvane::ui::qt
