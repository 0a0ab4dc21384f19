#pragma once

#include <QLabel>

#include "Corvane_Agent/enrollment/QrEnrollmentModel.h"

namespace corvane::ui::qt {

// The QR image area of the enrollment window: a click opens the file panel, a drag of file
// addresses over it lights its border (as the model says) and a drop hands the files to the
// model, which takes or refuses them; a drop without file addresses is refused.
//
// Thread-safety: main thread only. `model` must outlive the area.
class QtQrDropArea : public QLabel {
  public:
    explicit QtQrDropArea(QrEnrollmentModel& model, QWidget* parent = nullptr);

    // The border the model asks for: lit while a drag hovers.
    void showModel(const ui::ControlState& state);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QrEnrollmentModel& model_;
};

}  // namespace corvane::ui::qt
