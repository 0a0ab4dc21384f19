#pragma once

#include <QComboBox>

class QWheelEvent;

// A combo box for a choice that holds a consent or a setting. A wheel turned over it while the
// user scrolls the page would change the choice (Qt reports that as `activated`, like a pick from
// the list); unless the box has the keyboard focus the wheel goes on to the page, and a wheel does
// not give it the focus. Clicks, the list and the keys stay as they are.
//
// Thread-safety: main thread only, like every widget.
namespace corvane::ui::qt {

class QtChoiceBox : public QComboBox {
  public:
    explicit QtChoiceBox(QWidget* parent = nullptr);

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace corvane::ui::qt
