#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "Corvane_Agent/shell/SettingsTabViewController.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane::shell::qt {

// The Settings tab's page over its model: the server path, the version, the device name and its
// rename row, the five permissions with their info buttons, the consent pop-up and the unenroll
// row, on a background that follows the appearance. Showing the page is the model's
// viewWillAppear, hiding it viewWillDisappear.
//
// Thread-safety: main thread only.
class QtSettingsTab : public QWidget {
    Q_OBJECT

  public:
    explicit QtSettingsTab(std::shared_ptr<SettingsTabViewController> model);
    ~QtSettingsTab() override;

    SettingsTabViewController& model() { return *model_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Each step adds its rows to the form from `row` on and leaves `row` after them.
    void addServerRows(QGridLayout& form, int& row);
    void addDeviceNameRows(QGridLayout& form, int& row);
    void addPermissionRows(QGridLayout& form, int& row);
    void addConsentRow(QGridLayout& form, int& row);
    void addUnenrollRow(QGridLayout& form, int& row);
    void showModel();

    const std::shared_ptr<SettingsTabViewController> model_;
    QLineEdit* serverPath_;
    QLabel* version_;
    QLabel* deviceName_;
    QWidget* renameRow_;
    std::array<QLabel*, 5> permissions_{};
    std::array<QPushButton*, 5> permissionInfo_{};
    QComboBox* consent_;
    QWidget* unenrollRow_;
};

}  // namespace corvane::shell::qt
