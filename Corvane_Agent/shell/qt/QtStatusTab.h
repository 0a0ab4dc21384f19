#pragma once

#include <QWidget>
#include <memory>

#include "Corvane_Agent/shell/StatusTabViewController.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvane::shell::qt {

// The Status tab's page: one row widget per visible row of the model, rebuilt at each reload, under
// a refresh button that starts a status check and is disabled while one runs. A click on a row,
// on the details button, on the eye or on the enroll link goes to the model.
// The page loads the model when made and tells it each time it is about to show.
//
// Thread-safety: main thread only; the model reloads it on the main loop.
class QtStatusTab : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kRefreshButton = "refreshButton";

    explicit QtStatusTab(std::shared_ptr<StatusTabViewController> model);
    ~QtStatusTab() override;

    StatusTabViewController& model() { return *model_; }
    // Shows the model's rows now.
    void reloadData();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* makeRow(const StatusCell& cell, int index);
    // A key and its value, with the eye that shows or hides the value and the detail button when
    // the cell shows them.
    void addKeyValueParts(QHBoxLayout& line, QLabel& title, QLabel& value, const StatusCell& cell,
                          const std::shared_ptr<CustomKeyValueVisibleCell>& keyValue);

    const std::shared_ptr<StatusTabViewController> model_;
    QPushButton* refresh_;
    QVBoxLayout* rows_;
};

}  // namespace corvane::shell::qt
