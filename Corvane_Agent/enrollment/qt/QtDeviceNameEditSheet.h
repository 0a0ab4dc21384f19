#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/enrollment/DeviceNameEditSheet.h"
#include "platform/ui/qt/ModelDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace corvane::ui::qt {

// The rename sheet "EditDeviceNameViewController" of the Settings tab over its model: the three
// naming options, the name field, the error line, Back and the set-name button, window-modal over
// the tab's window. The sheet is the model's presenter: the model dismisses it as soon as the name
// is handed to the server, whose answer reaches the model's delegate later. Escape and the close
// button are Back.
//
// Thread-safety: main thread only.
class QtDeviceNameEditSheet : public ModelDialog, public SheetPresenter {
    Q_OBJECT

  public:
    using ModelFactory =
        std::function<std::shared_ptr<EditDeviceNameViewController>(SheetPresenter&)>;

    QtDeviceNameEditSheet(const ModelFactory& makeModel, QWidget* parent);
    ~QtDeviceNameEditSheet() override;

    EditDeviceNameViewController& model() { return *model_; }
    // The control showing the model's control `name` (nullptr for none).
    QWidget* controlWidget(const std::string& name) const;

    bool isSheetPresented(std::string_view identifier) const override;
    void dismissSheet(std::string_view identifier) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void bind(const std::string& name);

    std::shared_ptr<EditDeviceNameViewController> model_;
    QLineEdit* name_;
    QRadioButton* manual_;
    QRadioButton* mac_;
    QRadioButton* serialNumber_;
    QLabel* error_;
    QPushButton* setName_;
};

}  // namespace corvane::ui::qt
