#include "Corvane_Agent/shell/qt/QtSettingsTab.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "Corvane_Agent/shell/qt/Clickable.h"
#include "Corvane_Agent/ui/qt/AppearanceViews.h"
#include "platform/ui/qt/ControlBinding.h"
#include "platform/ui/qt/QtChoiceBox.h"

namespace corvane::shell::qt {

namespace {

constexpr std::array<const char*, 5> kPermissionNames = {
    "Location", "Remote Support", "Corvane Remote Support", "Full Disk Access", "Notifications"};
constexpr std::array<const char*, 5> kPermissionObjects = {
    "locationPermission", "remoteSupportPermission", "modernRemoteStatusLabel",
    "fullDiskAccessPermission", "NotificationPermission"};
const QColor kEnabledColour(0x28, 0xa7, 0x45);
const QColor kDisabledColour(0xd9, 0x30, 0x25);

QLabel* heading(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QWidget* dashedLine() {
    auto* line = new ui::qt::CustomLineAppearance;
    line->setFixedHeight(1);
    return line;
}

}  // namespace

QtSettingsTab::QtSettingsTab(std::shared_ptr<SettingsTabViewController> model)
    : model_(std::move(model)),
      serverPath_(new ui::qt::CustomTextBoxAppearance),
      version_(new QLabel),
      consent_(new ui::qt::QtChoiceBox) {
    setObjectName(main_tab::kSettingsPage);
    auto* background = new ui::qt::SettingScrollViewAppearance;
    background->setObjectName("settingsBackground");
    auto* form = new QGridLayout(background);
    form->setContentsMargins(24, 16, 24, 16);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    int row = 0;
    addServerRows(*form, row);
    addDeviceNameRows(*form, row);
    form->addWidget(dashedLine(), row++, 0, 1, 3);
    addPermissionRows(*form, row);
    form->addWidget(dashedLine(), row++, 0, 1, 3);
    addConsentRow(*form, row);
    addUnenrollRow(*form, row);
    form->setRowStretch(row, 1);
    form->setColumnStretch(1, 1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName("scrollView");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    model_->setChangeObserver([this](const std::string&) { showModel(); });
    model_->viewDidLoad();
}

void QtSettingsTab::addServerRows(QGridLayout& form, int& row) {
    const std::weak_ptr<SettingsTabViewController> weak = model_;
    serverPath_->setObjectName("serverPath");
    connect(serverPath_, &QLineEdit::textEdited, this, [weak](const QString& text) {
        if (const auto model = weak.lock()) {
            model->setServerPathText(text.toStdString());
        }
    });
    form.addWidget(heading("Server Path"), row, 0);
    form.addWidget(serverPath_, row++, 1, 1, 2);
    version_->setObjectName("version");
    form.addWidget(heading("Version"), row, 0);
    form.addWidget(version_, row++, 1, 1, 2);
}

void QtSettingsTab::addDeviceNameRows(QGridLayout& form, int& row) {
    deviceName_ = new Clickable<QLabel>(
        ui::qt::modelAction(model_, &SettingsTabViewController::handleGesture));
    deviceName_->setObjectName("deviceNameLabel");
    form.addWidget(heading("Device Name"), row, 0);
    form.addWidget(deviceName_, row++, 1, 1, 2);
    renameRow_ = new QWidget;
    renameRow_->setObjectName("changeDeviceNameCellView");
    auto* renameLayout = new QHBoxLayout(renameRow_);
    renameLayout->setContentsMargins(0, 0, 0, 0);
    auto* rename = new QPushButton(QStringLiteral("Change Device Name"));
    rename->setObjectName("editDeviceNameBtn");
    connect(rename, &QPushButton::clicked, this,
            ui::qt::modelAction(model_, &SettingsTabViewController::editDeviceNameBtnPressed));
    renameLayout->addWidget(rename);
    renameLayout->addStretch(1);
    form.addWidget(renameRow_, row++, 1, 1, 2);
}

void QtSettingsTab::addPermissionRows(QGridLayout& form, int& row) {
    form.addWidget(heading("Permissions"), row++, 0, 1, 3);
    for (std::size_t i = 0; i < permissions_.size(); ++i) {
        form.addWidget(new QLabel(QString::fromUtf8(kPermissionNames[i])), row, 0);
        permissions_[i] = new QLabel;
        permissions_[i]->setObjectName(kPermissionObjects[i]);
        form.addWidget(permissions_[i], row, 1);
        permissionInfo_[i] = new QPushButton;
        permissionInfo_[i]->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
        permissionInfo_[i]->setIconSize(QSize(16, 16));
        permissionInfo_[i]->setFlat(true);
        permissionInfo_[i]->setObjectName(QString::fromUtf8(kPermissionObjects[i]) + "Info");
        form.addWidget(permissionInfo_[i], row++, 2);
    }
    connect(
        permissionInfo_[static_cast<std::size_t>(Permission::modernRemoteSupport)],
        &QPushButton::clicked, this,
        ui::qt::modelAction(model_, &SettingsTabViewController::didTapOnModernRemoteSupportInfo));
}

void QtSettingsTab::addConsentRow(QGridLayout& form, int& row) {
    const std::weak_ptr<SettingsTabViewController> weak = model_;
    consent_->setObjectName("remoteSupportAlertPopup");
    consent_->addItems({"Allow", "Deny", "Prompt", "Allow silently"});
    connect(consent_, &QComboBox::activated, this, [weak](int index) {
        if (const auto model = weak.lock()) {
            model->onChangeRemoteSupportAlertPopup(index);
        }
    });
    form.addWidget(heading("Remote Support Consent"), row, 0);
    form.addWidget(consent_, row++, 1, 1, 2);
}

void QtSettingsTab::addUnenrollRow(QGridLayout& form, int& row) {
    unenrollRow_ = new QWidget;
    unenrollRow_->setObjectName("unenrollView");
    auto* unenrollLayout = new QHBoxLayout(unenrollRow_);
    unenrollLayout->setContentsMargins(0, 8, 0, 8);
    auto* unenroll = new QPushButton(QStringLiteral("Unenroll Device"));
    unenroll->setObjectName("unenrollBtn");
    connect(unenroll, &QPushButton::clicked, this,
            ui::qt::modelAction(model_, &SettingsTabViewController::unenrollBtnPressed));
    unenrollLayout->addWidget(unenroll);
    unenrollLayout->addStretch(1);
    form.addWidget(unenrollRow_, row++, 0, 1, 3);
}

QtSettingsTab::~QtSettingsTab() {
    model_->setChangeObserver(nullptr);
}

void QtSettingsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->viewWillAppear();
}

void QtSettingsTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->viewWillDisappear();
}

void QtSettingsTab::showModel() {
    if (serverPath_->text().toStdString() != model_->serverPath()) {
        serverPath_->setText(QString::fromStdString(model_->serverPath()));
    }
    serverPath_->setReadOnly(!model_->isServerPathEditable());
    version_->setText(QString::fromStdString(model_->version()));
    deviceName_->setText(QString::fromStdString(model_->deviceName()));
    deviceName_->setToolTip(deviceName_->text());
    renameRow_->setVisible(model_->isRenameRowShown());
    for (std::size_t i = 0; i < permissions_.size(); ++i) {
        const auto& state = model_->permission(static_cast<Permission>(i));
        permissions_[i]->setText(state.enabled ? settings_tab::kEnabled : settings_tab::kDisabled);
        QPalette palette = permissions_[i]->palette();
        palette.setColor(QPalette::WindowText, state.enabled ? kEnabledColour : kDisabledColour);
        permissions_[i]->setPalette(palette);
        permissionInfo_[i]->setToolTip(QString::fromStdString(state.tooltip));
    }
    consent_->setCurrentIndex(model_->selectedConsentIndex());
    unenrollRow_->setVisible(model_->isUnenrollRowShown());
}

}  // namespace corvane::shell::qt
