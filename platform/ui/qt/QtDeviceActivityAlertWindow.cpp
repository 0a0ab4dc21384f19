#include "platform/ui/qt/QtDeviceActivityAlertWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

namespace corvane::ui::qt {

namespace {

constexpr int kMargin = 14;
constexpr int kActivitySpacing = 8;
constexpr int kActivityIconSize = 40;
constexpr int kButtonWidth = 100;

// The texts come from the server and from administrators: shown as they are, never as markup.
QLabel* makeLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void showLabel(QLabel& label, const ControlState& state) {
    label.setText(QString::fromStdString(state.text));
    label.setVisible(!state.hidden);
}

void showButton(QPushButton& button, const ControlState& state) {
    button.setVisible(!state.hidden);
    button.setEnabled(state.enabled);
}

}  // namespace

QtDeviceActivityAlertWindow::QtDeviceActivityAlertWindow(DeviceActivityAlert alert,
                                                         Collaborators collaborators,
                                                         QWidget* owner)
    : QDialog(owner) {
    setObjectName(DeviceActivityJobAlertViewController::kIdentifier);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);

    model_ = DeviceActivityJobAlertViewController::create(
        std::move(alert), {collaborators.clock, collaborators.mainQueue,
                           [window = QPointer<QtDeviceActivityAlertWindow>(this)] {
                               if (window) {
                                   window->closeFromModel();
                               }
                           },
                           std::move(collaborators.countdownEnded)});

    auto* icon = new QLabel(this);
    icon->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(kActivityIconSize));
    icon->setAlignment(Qt::AlignHCenter);

    // Named as the model names the controls.
    heading_ = makeLabel(this);
    heading_->setObjectName(DeviceActivityJobAlertViewController::kAlertType);
    QFont headingFont = heading_->font();
    headingFont.setBold(true);
    heading_->setFont(headingFont);

    // A long message scrolls inside the fixed window instead of being cut off.
    message_ = makeLabel(this);
    message_->setObjectName(DeviceActivityJobAlertViewController::kAlertMsg);
    auto* messageArea = new QScrollArea(this);
    messageArea->setFrameShape(QFrame::NoFrame);
    messageArea->setWidgetResizable(true);
    messageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageArea->viewport()->setAutoFillBackground(false);
    messageArea->setWidget(message_);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    mainOkButton_ = new QPushButton(QStringLiteral("OK"), this);
    cancelButton_->setObjectName(DeviceActivityJobAlertViewController::kCancelButton);
    okButton_->setObjectName(DeviceActivityJobAlertViewController::kOkButton);
    mainOkButton_->setObjectName(DeviceActivityJobAlertViewController::kMainOkButton);
    okButton_->setDefault(true);
    mainOkButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, [this] { model_->okBtnPressed(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { model_->cancelBtnPressed(); });
    connect(mainOkButton_, &QPushButton::clicked, this, [this] { model_->onClickMainOkButton(); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kActivitySpacing);
    buttons->addStretch();
    for (QPushButton* button : {cancelButton_, okButton_, mainOkButton_}) {
        button->setMinimumWidth(kButtonWidth);
        buttons->addWidget(button);
    }
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kActivitySpacing);
    layout->addWidget(icon);
    layout->addWidget(heading_);
    layout->addWidget(messageArea, 1);
    layout->addLayout(buttons);

    resize(contentSize());

    model_->setChangeObserver([this](const std::string&) { bind(); });
    model_->viewDidLoad();
    bind();
}

void QtDeviceActivityAlertWindow::bind() {
    setWindowTitle(QString::fromStdString(model_->windowTitle().text));
    showLabel(*heading_, model_->alertType());
    showLabel(*message_, model_->alertMsg());
    showButton(*okButton_, model_->okButton());
    showButton(*cancelButton_, model_->cancelButton());
    showButton(*mainOkButton_, model_->mainOkButton());
    if (!model_->isResizable()) {
        setFixedSize(contentSize());
    }
}

QSize QtDeviceActivityAlertWindow::contentSize() const {
    const ContentSize size = model_->mainViewSize();
    return QSize(size.width, size.height);
}

void QtDeviceActivityAlertWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model_->viewDidAppear();
}

void QtDeviceActivityAlertWindow::closeEvent(QCloseEvent* event) {
    if (closedByModel_ || model_->windowShouldClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void QtDeviceActivityAlertWindow::reject() {}

void QtDeviceActivityAlertWindow::closeFromModel() {
    closedByModel_ = true;
    close();
}

}  // namespace corvane::ui::qt
