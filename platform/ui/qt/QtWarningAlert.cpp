#include "platform/ui/qt/QtWarningAlert.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace corvane::ui::qt {

namespace {

constexpr int kTextWidth = 360;

}  // namespace

QMessageBox* openWarningAlert(std::shared_ptr<WarningAlert> alert, QWidget* window) {
    auto* box = new QMessageBox(window);
    box->setObjectName(kWarningAlertName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromStdString(alert->messageText()));
    box->setText(QString::fromStdString(alert->messageText()));
    box->setInformativeText(QString::fromStdString(alert->informativeText()));
    // The heading in bold and room for the text, as a desktop alert has them.
    if (auto* heading = box->findChild<QLabel*>("qt_msgbox_label")) {
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
    }
    if (auto* text = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
        text->setMinimumWidth(kTextWidth);
    }
    QPushButton* button =
        box->addButton(QString::fromStdString(alert->buttonTitle()), QMessageBox::AcceptRole);
    box->setDefaultButton(button);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, button, alert] { alert->alertDidEnd(box->clickedButton() == button); });
    if (window) {
        // open() makes it modal for its window only: a sheet.
        box->open();
    } else {
        // Neither waits; show() keeps the modality set here.
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
    return box;
}

}  // namespace corvane::ui::qt
