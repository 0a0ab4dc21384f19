#include "Corvane_Agent/enrollment/qt/QtQrDropArea.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <filesystem>
#include <vector>

namespace corvane::ui::qt {

namespace {

constexpr const char* kPrompt = "Drop a QR code image here\nor click to choose one";

std::vector<std::filesystem::path> droppedFiles(const QMimeData* data) {
    std::vector<std::filesystem::path> files;
    if (data == nullptr) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            files.emplace_back(url.toLocalFile().toStdString());
        }
    }
    return files;
}

}  // namespace

QtQrDropArea::QtQrDropArea(QrEnrollmentModel& model, QWidget* parent)
    : QLabel(QString::fromUtf8(kPrompt), parent), model_(model) {
    setObjectName(QrEnrollmentModel::kImageView);
    setAcceptDrops(true);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    showModel(model.imageView());
}

void QtQrDropArea::showModel(const ui::ControlState& state) {
    setStyleSheet(state.bordered ? QStringLiteral("QLabel { border: 2px solid palette(highlight);"
                                                  " border-radius: 4px; }")
                                 : QStringLiteral("QLabel { border: 1px dashed palette(mid);"
                                                  " border-radius: 4px; }"));
}

void QtQrDropArea::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        model_.browseQRImage();
    }
}

void QtQrDropArea::dragEnterEvent(QDragEnterEvent* event) {
    model_.draggingEntered();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QtQrDropArea::dragLeaveEvent(QDragLeaveEvent* event) {
    model_.draggingExited();
    event->accept();
}

void QtQrDropArea::dropEvent(QDropEvent* event) {
    if (model_.performDrop(droppedFiles(event->mimeData()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace corvane::ui::qt
