#pragma once

#include <QComboBox>

class QPaintEvent;
class QWheelEvent;

// A combo box for a choice that holds a consent or a setting: it changes only by a deliberate
// act, a click that opens its list and a pick, or the keys while it has the keyboard focus. A
// wheel turned over it never changes it (Qt would report that as `activated`, like a pick from
// the list, and store it), focused or not: the wheel goes on to the page, which scrolls. While it
// has the focus it draws a frame in the highlight colour, whatever gave it the focus, so that the
// box the keys act on is always seen.
//
// Thread-safety: main thread only, like every widget.
namespace corvane::ui::qt {

class QtChoiceBox : public QComboBox {
  public:
    explicit QtChoiceBox(QWidget* parent = nullptr);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane::ui::qt
