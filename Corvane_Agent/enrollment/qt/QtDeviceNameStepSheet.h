#pragma once

#include <memory>
#include <string>

#include "Corvane_Agent/enrollment/DeviceNameStep.h"
#include "platform/ui/qt/ModelDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace corvane::ui::qt {

class KeyDownMonitor;

// The device-name step over its model, as a window-modal sheet of the enrollment window: the two
// radio choices, the manual area (its height 0 or 146 from the model) with the three source
// buttons and the name field, the error line, Back and Enroll. While the model asks for a key
// monitor, Return anywhere in the application reaches the model, which enrolls only while this
// sheet is the active window. Escape and the close button are Back.
//
// Thread-safety: main thread only.
class QtDeviceNameStepSheet : public ModelDialog {
    Q_OBJECT

  public:
    QtDeviceNameStepSheet(std::shared_ptr<ConfigureDeviceNameController> model, QWidget* parent);
    ~QtDeviceNameStepSheet() override;

    ConfigureDeviceNameController& model() { return *model_; }
    // The control showing the model's control `name` (nullptr for none).
    QWidget* controlWidget(const std::string& name) const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Object names, and what the controls are before the model speaks.
    void nameControls();
    // The heading, the two radios, the manual view with its sources, and the buttons.
    void layOut(QPushButton& back);
    void connectControls(QPushButton& back);
    void bind(const std::string& name);
    void bindAll();

    const std::shared_ptr<ConfigureDeviceNameController> model_;
    QRadioButton* manualRadio_;
    QRadioButton* systemRadio_;
    QWidget* manualView_;
    QPushButton* enterManually_;
    QPushButton* useMAC_;
    QPushButton* useSerialNumber_;
    QLineEdit* name_;
    QLabel* error_;
    QPushButton* enroll_;
    KeyDownMonitor* monitor_;
};

}  // namespace corvane::ui::qt
