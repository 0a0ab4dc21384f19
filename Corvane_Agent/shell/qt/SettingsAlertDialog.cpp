#include "Corvane_Agent/shell/qt/SettingsAlertDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace corvane::shell::qt {

namespace {

// The runs as centred rich text, each in its own point size and weight.
QString accessoryHtml(const std::vector<TextRun>& runs) {
    QString html = QStringLiteral("<div align='center'>");
    for (const auto& run : runs) {
        html += QStringLiteral("<span style='font-size:%1px;%2'>%3</span>")
                    .arg(run.size)
                    .arg(run.bold ? QStringLiteral(" font-weight:bold;") : QString())
                    .arg(QString::fromStdString(run.text).toHtmlEscaped());
    }
    return html + QStringLiteral("</div>");
}

}  // namespace

QMessageBox* openSettingsAlert(const SettingsAlert& alert, QWidget* window,
                               std::function<void(int response)> completion) {
    auto* box = new QMessageBox(window);
    box->setObjectName(kSettingsAlertName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(QString::fromStdString(alert.messageText));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> buttons;
    for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
        buttons.push_back(
            box->addButton(QString::fromStdString(alert.buttons[index]),
                           index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    if (!buttons.empty()) {
        box->setDefaultButton(buttons.front());
    }
    if (!alert.accessory.empty()) {
        auto* text = new QLabel(accessoryHtml(alert.accessory));
        text->setObjectName(kSettingsAccessoryName);
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setFixedSize(static_cast<int>(alert.accessoryWidth),
                           static_cast<int>(alert.accessoryHeight));
        // Between the texts and the buttons, where the accessory view sits.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        auto* buttonBox = box->findChild<QDialogButtonBox*>();
        const int at = grid != nullptr && buttonBox != nullptr ? grid->indexOf(buttonBox) : -1;
        if (at >= 0) {
            int row = 0;
            int column = 0;
            int rowSpan = 0;
            int columnSpan = 0;
            grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
            grid->removeWidget(buttonBox);
            grid->addWidget(text, row, 0, 1, grid->columnCount(), Qt::AlignCenter);
            grid->addWidget(buttonBox, row + 1, column, rowSpan, columnSpan);
        }
    }
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [buttons, completion, box](QAbstractButton* clicked) {
                         int response = 0;
                         for (std::size_t i = 0; i < buttons.size(); ++i) {
                             if (buttons[i] == clicked) {
                                 response = kSettingsFirstButton + static_cast<int>(i);
                             }
                         }
                         box->disconnect();
                         completion(response);
                     });
    box->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
    return box;
}

}  // namespace corvane::shell::qt
