#include "Corvane_Agent/enrollment/qt/QtDeviceNameEditSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "platform/ui/qt/ControlBinding.h"

namespace corvane::ui::qt {

namespace {

using Sheet = EditDeviceNameViewController;

QRadioButton* optionButton(SetDeviceNameOptions option, const char* objectName) {
    auto* made = new QRadioButton(qs(std::string(displayTitle(option))));
    made->setObjectName(objectName);
    // The buttons follow the model's option, never a group of their own.
    made->setAutoExclusive(false);
    return made;
}

}  // namespace

QtDeviceNameEditSheet::QtDeviceNameEditSheet(const ModelFactory& makeModel, QWidget* parent)
    : ModelDialog(parent),
      name_(new QLineEdit),
      manual_(optionButton(SetDeviceNameOptions::Manual, Sheet::kSetNameManuallyBtn)),
      mac_(optionButton(SetDeviceNameOptions::MAC, Sheet::kSetNameUsingMACBtn)),
      serialNumber_(
          optionButton(SetDeviceNameOptions::SerialNumber, Sheet::kSetNameUsingSerialNumberBtn)),
      error_(new QLabel),
      setName_(new QPushButton) {
    model_ = makeModel(*this);
    setObjectName(Sheet::kIdentifier);
    setWindowTitle(QStringLiteral("Change Device Name"));
    setMinimumWidth(400);
    setCancelAction([this] { model_->backBtnPressed(); });

    name_->setObjectName(Sheet::kDeviceNameTextField);
    error_->setObjectName(Sheet::kErrorMsgField);
    showAsErrorLine(*error_);
    error_->setWordWrap(true);
    setName_->setObjectName(Sheet::kSetNameBtn);
    setName_->setAutoDefault(false);
    auto* back = new QPushButton(QStringLiteral("Back"));
    back->setObjectName("backBtn");
    back->setAutoDefault(false);

    auto* heading = new QLabel(QStringLiteral("Change Device Name"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* options = new QHBoxLayout;
    options->addWidget(manual_);
    options->addWidget(mac_);
    options->addWidget(serialNumber_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(back);
    buttons->addWidget(setName_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(options);
    layout->addWidget(name_);
    layout->addWidget(error_);
    layout->addLayout(buttons);

    for (const auto& [radio, option] :
         {std::pair{manual_, SetDeviceNameOptions::Manual},
          std::pair{mac_, SetDeviceNameOptions::MAC},
          std::pair{serialNumber_, SetDeviceNameOptions::SerialNumber}}) {
        connect(radio, &QRadioButton::clicked, this,
                [this, option = option] { model_->radioBtnSelected(option); });
    }
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_->controlTextDidChange(Sheet::kDeviceNameTextField, text.toStdString());
    });
    connect(setName_, &QPushButton::clicked, this, [this] { model_->setDeviceNameBtnPressed(); });
    connect(back, &QPushButton::clicked, this, [this] { model_->backBtnPressed(); });

    model_->setChangeObserver([this](const std::string& name) { bind(name); });
    model_->viewDidLoad();
    for (const char* name : {Sheet::kDeviceNameTextField, Sheet::kErrorMsgField, Sheet::kSetNameBtn,
                             Sheet::kSelectedButton, Sheet::kFirstResponder}) {
        bind(name);
    }
}

QtDeviceNameEditSheet::~QtDeviceNameEditSheet() {
    model_->setChangeObserver(nullptr);
}

QWidget* QtDeviceNameEditSheet::controlWidget(const std::string& name) const {
    return findControlWidget(name, {
                                       {Sheet::kDeviceNameTextField, name_},
                                       {Sheet::kSetNameManuallyBtn, manual_},
                                       {Sheet::kSetNameUsingMACBtn, mac_},
                                       {Sheet::kSetNameUsingSerialNumberBtn, serialNumber_},
                                       {Sheet::kErrorMsgField, error_},
                                       {Sheet::kSetNameBtn, setName_},
                                   });
}

void QtDeviceNameEditSheet::bind(const std::string& name) {
    if (name == Sheet::kDeviceNameTextField) {
        const NameFieldState& field = model_->deviceNameTextField();
        bindField(*name_, field.control);
        name_->setReadOnly(!field.editable);
        name_->setStyleSheet(field.greyText ? QStringLiteral("color: grey") : QString());
    } else if (name == Sheet::kErrorMsgField) {
        error_->setText(qs(model_->errorMsgField().text));
    } else if (name == Sheet::kSetNameBtn) {
        bindButton(*setName_, model_->setNameBtn());
    } else if (name == Sheet::kSelectedButton) {
        const SetDeviceNameOptions selected = model_->selectedButton();
        manual_->setChecked(selected == SetDeviceNameOptions::Manual);
        mac_->setChecked(selected == SetDeviceNameOptions::MAC);
        serialNumber_->setChecked(selected == SetDeviceNameOptions::SerialNumber);
    } else if (name == Sheet::kFirstResponder) {
        if (QWidget* widget = controlWidget(model_->firstResponder())) {
            makeFirstResponder(*widget);
        }
    }
}

void QtDeviceNameEditSheet::showEvent(QShowEvent* event) {
    ModelDialog::showEvent(event);
    if (!event->spontaneous()) {
        model_->viewWillAppear();
    }
}

bool QtDeviceNameEditSheet::isSheetPresented(std::string_view identifier) const {
    return identifier == Sheet::kIdentifier && isVisible();
}

void QtDeviceNameEditSheet::dismissSheet(std::string_view identifier) {
    if (identifier == Sheet::kIdentifier) {
        dismiss();
    }
}

}  // namespace corvane::ui::qt
