#include "platform/ui/qt/QtFloatingWindowLayer.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <utility>

#include "platform/ui/qt/QtCountdownWindow.h"
#include "platform/ui/qt/QtFloatingAlertWindow.h"
#include "platform/ui/qt/QtFloatingWindow.h"

namespace corvane::ui::qt {

namespace {

// Drawn at 64 points; a larger source keeps it sharp on dense screens.
constexpr int kIconSourceSize = 128;

}  // namespace

QtFloatingWindowLayer::QtFloatingWindowLayer(std::filesystem::path appIconPath)
    : appIconPath_(std::move(appIconPath)) {}

QPixmap QtFloatingWindowLayer::alertIcon() const {
    QPixmap resource;
    if (!appIconPath_.empty() && resource.load(QString::fromStdString(appIconPath_.string()))) {
        return resource;
    }
    const QIcon application = QApplication::windowIcon();
    if (!application.isNull()) {
        return application.pixmap(kIconSourceSize);
    }
    return QApplication::style()
        ->standardIcon(QStyle::SP_MessageBoxInformation)
        .pixmap(kIconSourceSize);
}

std::shared_ptr<FloatingWindow> QtFloatingWindowLayer::makeAlertWindow(
    const ScreenRect& frame, std::shared_ptr<AlertCardModel> card) {
    return std::make_shared<QtFloatingWindow>(
        new QtFloatingAlertWindow(std::move(card), alertIcon(), frame));
}

std::shared_ptr<FloatingWindow> QtFloatingWindowLayer::makeCountdownWindow(
    const ScreenRect& frame, const std::string& title,
    std::shared_ptr<CountdownContentModel> content) {
    return std::make_shared<QtFloatingWindow>(
        new QtCountdownWindow(std::move(content), title, frame));
}

}  // namespace corvane::ui::qt
