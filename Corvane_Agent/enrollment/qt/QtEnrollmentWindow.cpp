#include "Corvane_Agent/enrollment/qt/QtEnrollmentWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Corvane_Agent/enrollment/qt/QtDeviceNameStepSheet.h"
#include "Corvane_Agent/enrollment/qt/QtQrDropArea.h"
#include "Corvane_Agent/ui/qt/AppearanceViews.h"
#include "Corvane_Agent/ui/qt/WebViews.h"
#include "platform/ui/qt/ControlBinding.h"

namespace corvane::ui::qt {

namespace {

using Window = EnrollViewController;
using Qr = QrEnrollmentModel;

constexpr int kWindowWidth = 520;
constexpr const char* kApnsTitle = "Push certificate needed";
constexpr const char* kApnsText =
    "The server has no push-notification certificate yet, so this device cannot be enrolled. "
    "Continue opens the help page on registering the certificate.";

QLabel* wrappedLabel(const char* objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

QPushButton* button(const char* objectName) {
    auto* made = new QPushButton;
    made->setObjectName(objectName);
    // Return belongs to the model, never to a default button of the dialog.
    made->setAutoDefault(false);
    return made;
}

QLineEdit* field(const char* objectName, const char* placeholder) {
    auto* made = new QLineEdit;
    made->setObjectName(objectName);
    made->setPlaceholderText(QString::fromUtf8(placeholder));
    return made;
}

// The sign-up line with its link over the model's range.
QString signUpHtml(const std::string& text, const std::string& address) {
    const auto [at, length] = enrollment_window::kSignUpLink;
    if (text.size() < at + length) {
        return qs(text).toHtmlEscaped();
    }
    return qs(text.substr(0, at)).toHtmlEscaped() + "<a href=\"" +
           qs(address.empty() ? "#" : address).toHtmlEscaped() + "\">" +
           qs(text.substr(at, length)).toHtmlEscaped() + "</a>" +
           qs(text.substr(at + length)).toHtmlEscaped();
}

// Qt may wrap a line after a "/" or a ":", which tears an address such as "https://host:8443/path"
// in two; a word joiner after each such mark of an address keeps it on one line, and shows
// nothing.
QString withUnbrokenAddresses(const QString& text) {
    QString out;
    bool inAddress = false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar character = text.at(at);
        if (character.isSpace()) {
            inAddress = false;
        } else if (text.mid(at, 3) == QLatin1String("://")) {
            inAddress = true;
        }
        out += character;
        if (inAddress && !character.isLetterOrNumber()) {
            out += QChar(0x2060);
        }
    }
    return out;
}

QLabel* windowHeading() {
    auto* heading = new QLabel(QStringLiteral("Enroll this device"));
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    heading->setFont(bold);
    heading->setAlignment(Qt::AlignCenter);
    return heading;
}

}  // namespace

QtEnrollmentWindow::QtEnrollmentWindow(std::shared_ptr<EnrollViewController> model, QWidget* parent)
    : ModelDialog(parent),
      model_(std::move(model)),
      progress_(new QProgressBar),
      error_(wrappedLabel(Window::kErrorMessegeLable)),
      signUp_(wrappedLabel(Window::kSineUp)),
      customerID_(field(Window::kCustomerIDTextfield, "Account ID")),
      serverPath_(field(Window::kServerPathTextfield, "Server Path")),
      manualButton_(button(Window::kManualEnrollmentBtn)),
      qrButton_(button(Window::kQrCodeEnrollmentBtn)),
      manualView_(new QWidget),
      qrArea_(new QWidget),
      uploadView_(new QWidget),
      dropArea_(new QtQrDropArea(model_->qr())),
      uploadButton_(button(Qr::kUploadQRBtn)),
      uploadError_(wrappedLabel(Qr::kUploadQRError)),
      infoView_(new QWidget),
      accountLine_(wrappedLabel(Qr::kAccoutIdQRdata)),
      serverPathLine_(wrappedLabel(Qr::kServerPathQRData)),
      groupPathLine_(wrappedLabel(Qr::kGroupPathQRData)),
      instructionLine_(wrappedLabel(Qr::kInstructionQRData)),
      proceed_(button(Window::kMainProceedBtn)),
      cancel_(button(Window::kMainCancelBtn)),
      monitor_(new KeyDownMonitor(
          [this](int keyCode) { return model_->keyDownFromMonitor(keyCode); }, this)) {
    setObjectName(enrollment_window::kIdentifier);
    setWindowTitle(QStringLiteral("Enroll this device"));
    setMinimumWidth(kWindowWidth);
    setCancelAction([this] { model_->cancelButton(); });

    auto* heading = windowHeading();
    auto* modes = new QHBoxLayout;
    modes->addStretch();
    modes->addWidget(manualButton_);
    modes->addWidget(qrButton_);
    modes->addStretch();
    buildManualView();
    buildUploadView();
    buildInfoView();
    buildQrArea();
    auto* buttons = makeButtonRow();
    signUp_->setTextFormat(Qt::RichText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(heading);
    layout->addLayout(modes);
    layout->addSpacing(8);
    layout->addWidget(qrArea_);
    layout->addStretch(1);
    layout->addWidget(signUp_);
    layout->addLayout(buttons);

    connectControls();
    model_->setChangeObserver([this](const std::string& name) { bind(name); });
    model_->viewDidLoad();
    bindAll();
}

void QtEnrollmentWindow::buildManualView() {
    manualView_->setObjectName(Window::kManualEnrollmentView);
    auto* manual = new QVBoxLayout(manualView_);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->addWidget(new QLabel(QStringLiteral("Account ID")));
    manual->addWidget(customerID_);
    manual->addWidget(new QLabel(QStringLiteral("Server Path")));
    manual->addWidget(serverPath_);
    showAsErrorLine(*error_);
    manual->addWidget(error_);
    manual->addStretch();
}

void QtEnrollmentWindow::buildUploadView() {
    uploadView_->setObjectName(Qr::kQrEnrollmentView);
    auto* upload = new QVBoxLayout(uploadView_);
    upload->setContentsMargins(0, 0, 0, 0);
    upload->addWidget(dropArea_, 1);
    upload->addWidget(uploadButton_, 0, Qt::AlignHCenter);
    showAsErrorLine(*uploadError_);
    upload->addWidget(uploadError_);
}

void QtEnrollmentWindow::buildInfoView() {
    infoView_->setObjectName(Qr::kDisplayQRInfoView);
    auto* info = new QVBoxLayout(infoView_);
    info->setContentsMargins(0, 0, 0, 0);
    for (QLabel* line : {accountLine_, serverPathLine_, groupPathLine_}) {
        info->addWidget(line);
    }
    info->addSpacing(12);
    info->addWidget(instructionLine_);
    info->addStretch();
}

void QtEnrollmentWindow::buildQrArea() {
    qrArea_->setObjectName("qrArea");
    auto* area = new QVBoxLayout(qrArea_);
    area->setContentsMargins(0, 0, 0, 0);
    area->addWidget(manualView_);
    area->addWidget(uploadView_, 1);
    area->addWidget(infoView_);
    area->addStretch();
    for (QWidget* view : {manualView_, infoView_}) {
        view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    }
}

QHBoxLayout* QtEnrollmentWindow::makeButtonRow() {
    progress_->setObjectName(Window::kProgressIndicator);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(120);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(progress_);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(proceed_);
    return buttons;
}

void QtEnrollmentWindow::connectControls() {
    connect(manualButton_, &QPushButton::clicked, this,
            [this] { model_->radioBtnSelected(EnrollmentPromptOptions::Manual); });
    connect(qrButton_, &QPushButton::clicked, this,
            [this] { model_->radioBtnSelected(EnrollmentPromptOptions::QR); });
    for (const auto& [edit, name] : {std::pair{customerID_, Window::kCustomerIDTextfield},
                                     std::pair{serverPath_, Window::kServerPathTextfield}}) {
        connect(edit, &QLineEdit::textEdited, this, [this, name = name](const QString& text) {
            model_->controlTextDidChange(name, text.toStdString());
        });
        new ReturnCommandFilter(*edit, [this, name = name] {
            return model_->doCommandBySelector(name, Window::kInsertNewline);
        });
    }
    connect(uploadButton_, &QPushButton::clicked, this, [this] { model_->qr().browseQRImage(); });
    connect(proceed_, &QPushButton::clicked, this, [this] { model_->proceedButtonPressed(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancelButton(); });
    connect(signUp_, &QLabel::linkActivated, this,
            [this](const QString&) { model_->handleGesture(); });
}

QtEnrollmentWindow::~QtEnrollmentWindow() {
    model_->setChangeObserver(nullptr);
    monitor_->setInstalled(false);
    delete panel_;
}

QWidget* QtEnrollmentWindow::controlWidget(const std::string& name) const {
    return findControlWidget(name, {
                                       {Window::kProgressIndicator, progress_},
                                       {Window::kErrorMessegeLable, error_},
                                       {Window::kSineUp, signUp_},
                                       {Window::kCustomerIDTextfield, customerID_},
                                       {Window::kServerPathTextfield, serverPath_},
                                       {Window::kManualEnrollmentBtn, manualButton_},
                                       {Window::kQrCodeEnrollmentBtn, qrButton_},
                                       {Window::kManualEnrollmentView, manualView_},
                                       {Window::kMainProceedBtn, proceed_},
                                       {Window::kMainCancelBtn, cancel_},
                                       {Qr::kImageView, dropArea_},
                                       {Qr::kQrEnrollmentView, uploadView_},
                                       {Qr::kDisplayQRInfoView, infoView_},
                                       {Qr::kUploadQRBtn, uploadButton_},
                                       {Qr::kUploadQRError, uploadError_},
                                       {Qr::kAccoutIdQRdata, accountLine_},
                                       {Qr::kServerPathQRData, serverPathLine_},
                                       {Qr::kGroupPathQRData, groupPathLine_},
                                       {Qr::kInstructionQRData, instructionLine_},
                                   });
}

void QtEnrollmentWindow::bindAll() {
    for (const char* name :
         {Window::kProgressIndicator,   Window::kErrorMessegeLable,   Window::kSineUp,
          Window::kAPNSMessageView,     Window::kCustomerIDTextfield, Window::kServerPathTextfield,
          Window::kManualEnrollmentBtn, Window::kQrCodeEnrollmentBtn, Window::kManualEnrollmentView,
          Window::kMainProceedBtn,      Window::kMainCancelBtn,       Qr::kImageView,
          Qr::kQrEnrollmentView,        Qr::kDisplayQRInfoView,       Qr::kUploadQRBtn,
          Qr::kUploadQRError,           Qr::kAccoutIdQRdata,          Qr::kServerPathQRData,
          Qr::kGroupPathQRData,         Qr::kInstructionQRData,       Qr::kKeyDownMonitor,
          Window::kFirstResponder}) {
        bind(name);
    }
}

void QtEnrollmentWindow::bind(const std::string& name) {
    if (name == Window::kFirstResponder) {
        if (QWidget* widget = controlWidget(model_->firstResponder())) {
            makeFirstResponder(*widget);
        }
        return;
    }
    if (name == Qr::kKeyDownMonitor) {
        monitor_->setInstalled(model_->qr().hasKeyDownMonitor());
        return;
    }
    const ui::ControlState* state = model_->control(name);
    if (state == nullptr) {
        return;
    }
    if (name == Window::kSineUp) {
        signUp_->setText(signUpHtml(state->text, model_->signUpPageURL()));
    } else if (name == Window::kProgressIndicator) {
        progress_->setHidden(state->hidden);
    } else if (name == Qr::kImageView) {
        // The image area's height is the height of the whole QR area.
        ui::ControlState area;
        area.height = state->height;
        bindArea(*qrArea_, area);
        dropArea_->showModel(*state);
    } else if (auto* label = qobject_cast<QLabel*>(controlWidget(name))) {
        bindLabel(*label, *state);
    } else if (auto* edit = qobject_cast<QLineEdit*>(controlWidget(name))) {
        bindField(*edit, *state);
    } else if (auto* push = qobject_cast<QPushButton*>(controlWidget(name))) {
        bindButton(*push, *state);
    } else if (QWidget* area = controlWidget(name)) {
        bindArea(*area, *state);
    }
}

void QtEnrollmentWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        model_->keyDown(ui::kReturnKeyCode);
        return;
    }
    ModelDialog::keyPressEvent(event);
}

void QtEnrollmentWindow::showEvent(QShowEvent* event) {
    ModelDialog::showEvent(event);
    if (!event->spontaneous()) {
        model_->viewWillAppear();
        model_->viewDidAppear();
    }
}

void QtEnrollmentWindow::hideEvent(QHideEvent* event) {
    ModelDialog::hideEvent(event);
    if (!event->spontaneous()) {
        model_->viewWillDisappear();
    }
}

void QtEnrollmentWindow::openFilePanel(const std::vector<std::string>& allowedFileTypes) {
    QStringList patterns;
    for (const std::string& type : allowedFileTypes) {
        // File names on Linux keep their letter case; the model compares types in lower case.
        patterns << "*." + qs(type) << "*." + qs(type).toUpper();
    }
    // Free-standing, not a sheet: the window stays usable while the panel is open.
    panel_ = new QFileDialog(nullptr, QStringLiteral("Choose a QR code image"));
    panel_->setObjectName("openPanel");
    panel_->setOption(QFileDialog::DontUseNativeDialog);
    panel_->setFileMode(QFileDialog::ExistingFile);
    panel_->setNameFilter("Images (" + patterns.join(' ') + ")");
    QFileDialog* panel = panel_;
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        const QStringList chosen = panel->selectedFiles();
        std::optional<std::filesystem::path> file;
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            file = chosen.front().toStdString();
        }
        panel->deleteLater();
        model_->qr().filePanelDidEnd(file);
    });
    panel->open();
}

void QtEnrollmentWindow::bringFilePanelToFront() {
    if (panel_) {
        panel_->raise();
        panel_->activateWindow();
    }
}

void QtEnrollmentWindow::closeFilePanel() {
    if (panel_) {
        panel_->disconnect(this);
        panel_->close();
        panel_->deleteLater();
    }
}

AlertId QtEnrollmentWindow::presentAlert(const std::string& messageText,
                                         const std::string& informativeText, bool okTakesReturn) {
    const AlertId id = nextAlert_++;
    QWidget* parent = isVisible() ? this : nullptr;
    auto* box = new QMessageBox(QMessageBox::Warning, qs(messageText), qs(messageText), {}, parent);
    box->setObjectName(QStringLiteral("alert%1").arg(id));
    box->setInformativeText(withUnbrokenAddresses(qs(informativeText)));
    auto* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    if (okTakesReturn) {
        box->setDefaultButton(ok);
    } else {
        ok->setAutoDefault(false);
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [this, box, ok, id](int) {
        alerts_.erase(id);
        model_->qr().alertDidEnd(id, box->clickedButton() == ok);
    });
    alerts_[id] = box;
    box->open();
    return id;
}

void QtEnrollmentWindow::closeAlert(AlertId alert) {
    const auto found = alerts_.find(alert);
    if (found == alerts_.end()) {
        return;
    }
    const QPointer<QMessageBox> box = found->second;
    alerts_.erase(found);
    if (box) {
        // The model already let go of it: its end reports nothing.
        box->disconnect(this);
        box->close();
    }
}

QMessageBox* QtEnrollmentWindow::alert(AlertId id) const {
    const auto found = alerts_.find(id);
    return found != alerts_.end() ? found->second.data() : nullptr;
}

QDialog* QtEnrollmentWindow::sheet(std::string_view identifier) const {
    const auto found = sheets_.find(identifier);
    return found != sheets_.end() ? found->second.data() : nullptr;
}

bool QtEnrollmentWindow::presentSheet(std::string_view identifier,
                                      const EnrollmentSheetModel& model) {
    QDialog* made = nullptr;
    if (const auto* step = std::get_if<std::shared_ptr<ConfigureDeviceNameController>>(&model)) {
        made = new QtDeviceNameStepSheet(*step, this);
    } else if (const auto* page = std::get_if<std::shared_ptr<WebViewEnroll>>(&model)) {
        WebViews* views = WebViews::shared();
        made = views != nullptr ? views->makeWebEnrollSheet(*page, this) : nullptr;
    } else if (identifier == enrollment_window::kApnsMessageIdentifier) {
        made = makeApnsNotice();
    }
    if (made == nullptr) {
        return false;
    }
    addSheet(identifier, made);
    return true;
}

void QtEnrollmentWindow::addSheet(std::string_view identifier, QDialog* sheet) {
    sheet->setObjectName(QString::fromUtf8(identifier.data(), identifier.size()));
    sheets_[std::string(identifier)] = sheet;
    // Once the sheet is gone the window's controls show the model again.
    connect(sheet, &QDialog::finished, this, [this] { bindAll(); });
    sheet->open();
}

QDialog* QtEnrollmentWindow::makeApnsNotice() {
    auto* notice = new ModelDialog(this);
    notice->setCancelAction([this] { model_->cancelButtonAPNSView(); });
    notice->setWindowTitle(QString::fromUtf8(kApnsTitle));
    auto* title = new QLabel(QString::fromUtf8(kApnsTitle));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* text = new QLabel(QString::fromUtf8(kApnsText));
    text->setWordWrap(true);
    auto* cancel = button("cancelButtonAPNSView");
    cancel->setText(QStringLiteral("Cancel"));
    auto* proceed = button("ContinueButtonAPNSView");
    proceed->setText(QStringLiteral("Continue"));
    connect(cancel, &QPushButton::clicked, this, [this] { model_->cancelButtonAPNSView(); });
    connect(proceed, &QPushButton::clicked, this, [this] { model_->ContinueButtonAPNSView(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(proceed);
    auto* layout = new QVBoxLayout(notice);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addLayout(buttons);
    notice->setMinimumWidth(420);
    return notice;
}

bool QtEnrollmentWindow::isSheetPresented(std::string_view identifier) const {
    const QDialog* shown = sheet(identifier);
    return shown != nullptr && shown->isVisible();
}

void QtEnrollmentWindow::dismissSheet(std::string_view identifier) {
    if (auto* shown = qobject_cast<ModelDialog*>(sheet(identifier))) {
        shown->dismiss();
    }
}

QtEnrollmentPresenter::QtEnrollmentPresenter(ModelFactory makeModel)
    : makeModel_(std::move(makeModel)) {}

QtEnrollmentWindow* QtEnrollmentPresenter::present(QWidget* parent) {
    if (window_) {
        bringWindowToFront();
        return window_;
    }
    window_ = new QtEnrollmentWindow(makeModel_(*this), parent);
    window_->open();
    return window_;
}

void QtEnrollmentPresenter::openFilePanel(const std::vector<std::string>& allowedFileTypes) {
    if (window_) {
        window_->openFilePanel(allowedFileTypes);
    }
}

void QtEnrollmentPresenter::bringFilePanelToFront() {
    if (window_) {
        window_->bringFilePanelToFront();
    }
}

void QtEnrollmentPresenter::closeFilePanel() {
    if (window_) {
        window_->closeFilePanel();
    }
}

AlertId QtEnrollmentPresenter::presentAlert(const std::string& messageText,
                                            const std::string& informativeText,
                                            bool okTakesReturn) {
    return window_ ? window_->presentAlert(messageText, informativeText, okTakesReturn) : 0;
}

void QtEnrollmentPresenter::closeAlert(AlertId alert) {
    if (window_) {
        window_->closeAlert(alert);
    }
}

bool QtEnrollmentPresenter::isSheetPresented(std::string_view identifier) const {
    return window_ && window_->isSheetPresented(identifier);
}

void QtEnrollmentPresenter::dismissSheet(std::string_view identifier) {
    if (window_) {
        window_->dismissSheet(identifier);
    }
}

bool QtEnrollmentPresenter::presentSheet(std::string_view identifier,
                                         const EnrollmentSheetModel& model) {
    return window_ && window_->presentSheet(identifier, model);
}

bool QtEnrollmentPresenter::isWindowShown() const {
    return window_ && window_->isVisible();
}

bool QtEnrollmentPresenter::isKeyWindow() const {
    return window_ && QApplication::activeWindow() == window_;
}

void QtEnrollmentPresenter::bringWindowToFront() {
    if (window_) {
        window_->raise();
        window_->activateWindow();
    }
}

void QtEnrollmentPresenter::dismissWindow() {
    if (window_) {
        window_->dismiss();
    }
}

bool QtEnrollmentPresenter::isDarkAppearance() const {
    return isDarkPalette(QApplication::palette());
}

}  // namespace corvane::ui::qt
