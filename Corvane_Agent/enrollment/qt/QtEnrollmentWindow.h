#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Corvane_Agent/enrollment/EnrollmentWindow.h"
#include "platform/ui/qt/ModelDialog.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace corvane::ui::qt {

class KeyDownMonitor;
class QtQrDropArea;

// The enrollment window "enrollVC" over its model: the two mode buttons, the Manual entry area,
// the QR area with its drop area, upload button and confirmation lines, the error line, the
// sign-up line, the busy indicator, Proceed and Cancel. It holds no state: each control shows the
// model's ControlState of its name, and every click, keystroke, drop and panel answer goes to a
// model action. The window is window-modal over its parent; Escape and its close button are Cancel.
//
// Its sheets (the device-name step, the web page, the push-certificate notice) and its alerts are
// window-modal over it; the QR file panel is a free-standing Qt file dialog, opened with open().
//
// Thread-safety: main thread only.
class QtEnrollmentWindow : public ModelDialog {
    Q_OBJECT

  public:
    QtEnrollmentWindow(std::shared_ptr<EnrollViewController> model, QWidget* parent);
    ~QtEnrollmentWindow() override;

    EnrollViewController& model() { return *model_; }
    // The control showing the model's control `name` (nullptr for none).
    QWidget* controlWidget(const std::string& name) const;
    // The QR area, whose height the model sets (200 or 140).
    QWidget& qrArea() { return *qrArea_; }
    QtQrDropArea& dropArea() { return *dropArea_; }
    // The open file panel, the sheet shown under `identifier` and the alert `id`, if any.
    QFileDialog* filePanel() const { return panel_; }
    QDialog* sheet(std::string_view identifier) const;
    QMessageBox* alert(AlertId id) const;

    // What the presenter forwards.
    void openFilePanel(const std::vector<std::string>& allowedFileTypes);
    void bringFilePanelToFront();
    void closeFilePanel();
    AlertId presentAlert(const std::string& messageText, const std::string& informativeText,
                         bool okTakesReturn);
    void closeAlert(AlertId alert);
    bool presentSheet(std::string_view identifier, const EnrollmentSheetModel& model);
    bool isSheetPresented(std::string_view identifier) const;
    void dismissSheet(std::string_view identifier);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // The account and server fields with the error line under them.
    void buildManualView();
    // The drop area for a code's image, its upload button and error line.
    void buildUploadView();
    // What a read code says, and what to do next.
    void buildInfoView();
    // The three views above, one over the other: the model shows one way of enrolling at a time.
    void buildQrArea();
    // The progress indicator, cancel and proceed.
    QHBoxLayout* makeButtonRow();
    void connectControls();
    void bind(const std::string& name);
    void bindAll();
    void addSheet(std::string_view identifier, QDialog* sheet);
    QDialog* makeApnsNotice();

    const std::shared_ptr<EnrollViewController> model_;
    QProgressBar* progress_;
    QLabel* error_;
    QLabel* signUp_;
    QLineEdit* customerID_;
    QLineEdit* serverPath_;
    QPushButton* manualButton_;
    QPushButton* qrButton_;
    QWidget* manualView_;
    QWidget* qrArea_;
    QWidget* uploadView_;
    QtQrDropArea* dropArea_;
    QPushButton* uploadButton_;
    QLabel* uploadError_;
    QWidget* infoView_;
    QLabel* accountLine_;
    QLabel* serverPathLine_;
    QLabel* groupPathLine_;
    QLabel* instructionLine_;
    QPushButton* proceed_;
    QPushButton* cancel_;
    KeyDownMonitor* monitor_;
    QPointer<QFileDialog> panel_;
    std::map<AlertId, QPointer<QMessageBox>> alerts_;
    AlertId nextAlert_ = 1;
    std::map<std::string, QPointer<QDialog>, std::less<>> sheets_;
};

// The toolkit side of the enrollment window's model, for as long as the agent runs: the model,
// its sheets and their requests may outlive the window they were made for, so they talk to this
// object, which forwards to the window while it is open and does nothing once it is gone.
//
// Thread-safety: main thread only.
class QtEnrollmentPresenter : public EnrollmentWindowPresenter {
  public:
    using ModelFactory =
        std::function<std::shared_ptr<EnrollViewController>(EnrollmentWindowPresenter&)>;

    explicit QtEnrollmentPresenter(ModelFactory makeModel);

    // Opens a new window with a new model over `parent`; the window already open is brought to
    // the front instead.
    QtEnrollmentWindow* present(QWidget* parent);
    QtEnrollmentWindow* window() const { return window_; }

    void openFilePanel(const std::vector<std::string>& allowedFileTypes) override;
    void bringFilePanelToFront() override;
    void closeFilePanel() override;
    AlertId presentAlert(const std::string& messageText, const std::string& informativeText,
                         bool okTakesReturn) override;
    void closeAlert(AlertId alert) override;
    bool isSheetPresented(std::string_view identifier) const override;
    void dismissSheet(std::string_view identifier) override;
    bool presentSheet(std::string_view identifier, const EnrollmentSheetModel& model) override;
    bool isWindowShown() const override;
    bool isKeyWindow() const override;
    void bringWindowToFront() override;
    void dismissWindow() override;
    bool isDarkAppearance() const override;

  private:
    const ModelFactory makeModel_;
    QPointer<QtEnrollmentWindow> window_;
};

}  // namespace corvane::ui::qt
