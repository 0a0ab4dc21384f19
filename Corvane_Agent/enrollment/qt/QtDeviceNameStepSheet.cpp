#include "Corvane_Agent/enrollment/qt/QtDeviceNameStepSheet.h"

#include <QApplication>
#include <QEvent>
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

using Step = ConfigureDeviceNameController;

QPushButton* sheetButton(const char* objectName, const char* title = "") {
    auto* made = new QPushButton(QString::fromUtf8(title));
    made->setObjectName(objectName);
    made->setAutoDefault(false);
    return made;
}

// A source button: round, its background the model's colour.
void bindSourceButton(QPushButton& button, const ui::ControlState& state) {
    button.setText(qs(state.text));
    button.setEnabled(state.enabled);
    button.setStyleSheet(
        QStringLiteral("QPushButton { background: #%1; border: 1px solid palette(mid);"
                       " border-radius: 12px; padding: 4px 12px; }")
            .arg(qs(state.colorHex.value_or("ffffff"))));
}

}  // namespace

QtDeviceNameStepSheet::QtDeviceNameStepSheet(std::shared_ptr<ConfigureDeviceNameController> model,
                                             QWidget* parent)
    : ModelDialog(parent),
      model_(std::move(model)),
      manualRadio_(new QRadioButton(QStringLiteral("Set the device name"))),
      systemRadio_(new QRadioButton(QStringLiteral("Let the system name the device"))),
      manualView_(new QWidget),
      enterManually_(sheetButton(Step::kEnterManually)),
      useMAC_(sheetButton(Step::kUseMAC)),
      useSerialNumber_(sheetButton(Step::kUseSerialNumber)),
      name_(new QLineEdit),
      error_(new QLabel),
      enroll_(sheetButton(Step::kEnrollBtn)),
      monitor_(new KeyDownMonitor(
          [this](int keyCode) {
              model_->keyDown(keyCode, QApplication::activeWindow() == this);
              return false;
          },
          this)) {
    setWindowTitle(QStringLiteral("Device Name"));
    setMinimumWidth(440);
    setCancelAction([this] { model_->backBtnPressed(); });
    nameControls();
    auto* back = sheetButton("backBtn", "Back");
    layOut(*back);
    connectControls(*back);
    model_->setChangeObserver([this](const std::string& name) { bind(name); });
    model_->viewDidLoad();
    bindAll();
}

void QtDeviceNameStepSheet::nameControls() {
    // The radios follow the model's choice, never a group of their own.
    manualRadio_->setObjectName(Step::kSetManuallyRadioBtn);
    manualRadio_->setAutoExclusive(false);
    systemRadio_->setObjectName(Step::kSetSystemGeneratedRadioBtn);
    systemRadio_->setAutoExclusive(false);
    manualView_->setObjectName(Step::kSetManualView);
    name_->setObjectName(Step::kDeviceNameTextField);
    name_->setPlaceholderText(QStringLiteral("Device name"));
    error_->setObjectName(Step::kErrorMsgField);
    showAsErrorLine(*error_);
    error_->setWordWrap(true);
}

void QtDeviceNameStepSheet::layOut(QPushButton& back) {
    auto* heading = new QLabel(QStringLiteral("Choose how this device is named"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* sources = new QHBoxLayout;
    sources->addWidget(enterManually_);
    sources->addWidget(useMAC_);
    sources->addWidget(useSerialNumber_);
    auto* manual = new QVBoxLayout(manualView_);
    manual->setContentsMargins(24, 0, 0, 0);
    manual->addLayout(sources);
    manual->addWidget(name_);
    manual->addWidget(error_);
    manual->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(&back);
    buttons->addWidget(enroll_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(systemRadio_);
    layout->addWidget(manualRadio_);
    layout->addWidget(manualView_);
    layout->addStretch();
    layout->addLayout(buttons);
}

void QtDeviceNameStepSheet::connectControls(QPushButton& back) {
    connect(manualRadio_, &QRadioButton::clicked, this,
            [this] { model_->selectedRadioBtn(ConfigureDeviceNameRadioOptions::Manual); });
    connect(systemRadio_, &QRadioButton::clicked, this,
            [this] { model_->selectedRadioBtn(ConfigureDeviceNameRadioOptions::System); });
    connect(enterManually_, &QPushButton::clicked, this,
            [this] { model_->enterManuallyPressed(); });
    connect(useMAC_, &QPushButton::clicked, this, [this] { model_->useMACAddressPressed(); });
    connect(useSerialNumber_, &QPushButton::clicked, this,
            [this] { model_->useSerialNumberPressed(); });
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_->controlTextDidChange(Step::kDeviceNameTextField, text.toStdString());
    });
    connect(enroll_, &QPushButton::clicked, this, [this] { model_->enrollBtnPressed(); });
    connect(&back, &QPushButton::clicked, this, [this] { model_->backBtnPressed(); });
}

QtDeviceNameStepSheet::~QtDeviceNameStepSheet() {
    model_->setChangeObserver(nullptr);
}

QWidget* QtDeviceNameStepSheet::controlWidget(const std::string& name) const {
    return findControlWidget(name, {
                                       {Step::kSetManualView, manualView_},
                                       {Step::kSetManuallyRadioBtn, manualRadio_},
                                       {Step::kSetSystemGeneratedRadioBtn, systemRadio_},
                                       {Step::kDeviceNameTextField, name_},
                                       {Step::kEnterManually, enterManually_},
                                       {Step::kUseMAC, useMAC_},
                                       {Step::kUseSerialNumber, useSerialNumber_},
                                       {Step::kErrorMsgField, error_},
                                       {Step::kEnrollBtn, enroll_},
                                   });
}

void QtDeviceNameStepSheet::bindAll() {
    for (const char* name :
         {Step::kSetManualView, Step::kSetManuallyRadioBtn, Step::kSetSystemGeneratedRadioBtn,
          Step::kDeviceNameTextField, Step::kEnterManually, Step::kUseMAC, Step::kUseSerialNumber,
          Step::kErrorMsgField, Step::kEnrollBtn, Step::kSelectedRadioOption, Step::kKeyDownMonitor,
          Step::kFirstResponder}) {
        bind(name);
    }
}

void QtDeviceNameStepSheet::bind(const std::string& name) {
    if (name == Step::kSetManualView) {
        bindArea(*manualView_, model_->setManualView());
        // The sheet grows and shrinks with its manual area.
        adjustSize();
    } else if (name == Step::kSetManuallyRadioBtn) {
        manualRadio_->setEnabled(model_->setManuallyRadioBtn().enabled);
    } else if (name == Step::kSetSystemGeneratedRadioBtn) {
        systemRadio_->setEnabled(model_->setSystemGeneratedRadioBtn().enabled);
    } else if (name == Step::kSelectedRadioOption) {
        const bool manual =
            model_->selectedRadioOption() == ConfigureDeviceNameRadioOptions::Manual;
        manualRadio_->setChecked(manual);
        systemRadio_->setChecked(!manual);
    } else if (name == Step::kDeviceNameTextField) {
        const NameFieldState& field = model_->deviceNameTextField();
        bindField(*name_, field.control);
        name_->setReadOnly(!field.editable);
        name_->setStyleSheet(field.greyText ? QStringLiteral("color: grey") : QString());
    } else if (name == Step::kEnterManually) {
        bindSourceButton(*enterManually_, model_->enterManually());
    } else if (name == Step::kUseMAC) {
        bindSourceButton(*useMAC_, model_->useMAC());
    } else if (name == Step::kUseSerialNumber) {
        bindSourceButton(*useSerialNumber_, model_->useSerialNumber());
    } else if (name == Step::kErrorMsgField) {
        bindLabel(*error_, model_->errorMsgField());
    } else if (name == Step::kEnrollBtn) {
        bindButton(*enroll_, model_->enrollBtn());
    } else if (name == Step::kKeyDownMonitor) {
        monitor_->setInstalled(model_->hasKeyDownMonitor());
    } else if (name == Step::kFirstResponder) {
        if (QWidget* widget = controlWidget(model_->firstResponder())) {
            makeFirstResponder(*widget);
        }
    }
}

void QtDeviceNameStepSheet::showEvent(QShowEvent* event) {
    ModelDialog::showEvent(event);
    if (!event->spontaneous()) {
        model_->viewWillAppear();
    }
}

void QtDeviceNameStepSheet::hideEvent(QHideEvent* event) {
    ModelDialog::hideEvent(event);
    if (!event->spontaneous()) {
        model_->viewWillDisappear();
    }
}

void QtDeviceNameStepSheet::changeEvent(QEvent* event) {
    ModelDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        model_->viewDidChangeEffectiveAppearance();
    }
}

}  // namespace corvane::ui::qt
