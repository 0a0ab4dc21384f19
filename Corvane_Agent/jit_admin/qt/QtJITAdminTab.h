#pragma once

#include <QWidget>
#include <memory>

#include "Corvane_Agent/jit_admin/JITAdminPage.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace corvane::ui::qt {

// The just-in-time tab's page over its model: the guide, the request controls (search field,
// buttons, notice) and the table of requests whose remaining-time cells the model rewrites.
// Showing the page is the model's viewWillAppear, hiding it viewWillDisappear; the application's
// activation starts and stops the model's timer. The sheets it opens are window-modal on its
// window.
//
// Thread-safety: main thread only.
class QtJITAdminTab : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kObjectName = "CorvaneJITAdminController";

    explicit QtJITAdminTab(std::shared_ptr<jit::JITAdminPage> page);
    ~QtJITAdminTab() override;

    jit::CorvaneJITAdminController& model() { return page_->model(); }
    QTableWidget& tableView() { return *table_; }
    QPushButton& createJITReqBtn() { return *create_; }
    QPushButton& requestExtensionBtn() { return *extension_; }
    QLineEdit& searchField() { return *search_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void bind(const std::string& name);
    void showRows();
    void openSheet(std::shared_ptr<jit::CreateJITRequestController> sheet);

    const std::shared_ptr<jit::JITAdminPage> page_;
    QLabel* guide_;
    QWidget* controls_;
    QLineEdit* search_;
    QPushButton* create_;
    QPushButton* extension_;
    QLabel* note_;
    QTableWidget* table_;
};

}  // namespace corvane::ui::qt
