#include "Corvane_Agent/shell/qt/TabAlertDialogs.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cstddef>

namespace corvane::shell::qt {

namespace {

// Wide enough that the sheet's informative text takes one line.
constexpr int kTextWidth = 340;
constexpr int kAlertIconSize = 48;

QLabel* messageLabel(const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QLabel* informativeLabel(const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text));
    label->setWordWrap(true);
    label->setMinimumWidth(kTextWidth);
    return label;
}

// The buttons right-aligned, the first (the default) rightmost, as alerts order them.
QHBoxLayout* buttonRow(const TabAlert& alert, QDialog& dialog) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (std::size_t index = alert.buttons.size(); index-- > 0;) {
        auto* button = new QPushButton(QString::fromStdString(alert.buttons[index]));
        const int response = main_tab::kFirstButtonResponse + static_cast<int>(index);
        QObject::connect(button, &QPushButton::clicked, &dialog,
                         [&dialog, response] { dialog.done(response); });
        if (index == 0) {
            button->setDefault(true);
        }
        row->addWidget(button);
    }
    return row;
}

}  // namespace

QDialog* openPasswordSheet(const TabAlert& alert, QWidget& window, SheetResponse respond) {
    auto* sheet = new QDialog(&window);
    sheet->setObjectName(kPasswordSheetName);
    sheet->setWindowTitle(QString::fromStdString(alert.messageText));

    auto* field = new QLineEdit;
    field->setObjectName(kPasswordFieldName);
    field->setEchoMode(QLineEdit::Password);
    if (alert.secureField) {
        field->setFixedSize(static_cast<int>(alert.secureField->width),
                            static_cast<int>(alert.secureField->height));
        field->setPlaceholderText(QString::fromStdString(alert.secureField->placeholder));
    }

    // The warning sign beside the texts, as the application-modal alerts show it.
    auto* icon = new QLabel;
    icon->setPixmap(sheet->style()
                        ->standardIcon(QStyle::SP_MessageBoxWarning)
                        .pixmap(kAlertIconSize, kAlertIconSize));
    icon->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    texts->addWidget(messageLabel(alert.messageText));
    texts->addWidget(informativeLabel(alert.informativeText));
    texts->addWidget(field);
    auto* content = new QHBoxLayout;
    content->setSpacing(16);
    content->addWidget(icon);
    content->addLayout(texts);

    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(content);
    layout->addLayout(buttonRow(alert, *sheet));
    sheet->setFixedSize(sheet->sizeHint());

    QObject::connect(sheet, &QDialog::finished, sheet,
                     [sheet, field, respond = std::move(respond)](int response) {
                         const std::string text = field->text().toStdString();
                         field->clear();
                         sheet->deleteLater();
                         respond(response, text);
                     });
    sheet->open();
    field->setFocus();
    return sheet;
}

QMessageBox* openApplicationModalAlert(const TabAlert& alert, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(kTabAlertName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromStdString(alert.messageText));
    box->setText(QString::fromStdString(alert.messageText));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
        QPushButton* button =
            box->addButton(QString::fromStdString(alert.buttons[index]),
                           index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (index == 0) {
            box->setDefaultButton(button);
        }
    }
    // open() would make it modal for its parent only; show() keeps the application-wide
    // modality and, like open(), does not wait.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}

}  // namespace corvane::shell::qt
