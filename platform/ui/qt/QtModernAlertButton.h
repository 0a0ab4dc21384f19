#pragma once

#include <QAbstractButton>
#include <QPropertyAnimation>

// The floating alert's button: its label in white on an accent-coloured capsule that fills the
// width offered. While pressed the capsule is drawn at 0.8 opacity and 0.98 scale; each change of
// the pressed state eases in and out over 0.1 seconds.
//
// Thread-safety: main thread only, like every widget.
namespace corvane::ui::qt {

class QtModernAlertButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal pressProgress READ pressProgress WRITE setPressProgress)
    Q_PROPERTY(qreal fillOpacity READ fillOpacity)
    Q_PROPERTY(qreal scale READ scale)

  public:
    static constexpr int kHeight = 38;
    static constexpr qreal kCornerRadius = 19;

    explicit QtModernAlertButton(const QString& text, QWidget* parent = nullptr);

    // 0 released, 1 pressed, between while the change animates.
    qreal pressProgress() const { return pressProgress_; }
    void setPressProgress(qreal progress);
    qreal fillOpacity() const;
    qreal scale() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void animatePressTo(qreal progress);

    qreal pressProgress_ = 0;
    QPropertyAnimation pressAnimation_;
};

}  // namespace corvane::ui::qt
