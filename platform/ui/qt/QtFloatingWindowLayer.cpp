#include "platform/ui/qt/QtFloatingWindowLayer.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <utility>

#include "platform/ui/qt/QtCountdownWindow.h"
#include "platform/ui/qt/QtFloatingAlertWindow.h"
#include "platform/ui/qt/QtFloatingWindow.h"

namespace corvane::ui::qt {

QtFloatingWindowLayer::QtFloatingWindowLayer(std::filesystem::path appIconPath,
                                             std::function<Backdrop()> backdrop)
    : appIconPath_(std::move(appIconPath)), backdrop_(std::move(backdrop)) {}

QIcon QtFloatingWindowLayer::alertIcon() const {
    QPixmap resource;
    if (!appIconPath_.empty() && resource.load(QString::fromStdString(appIconPath_.string()))) {
        return QIcon(resource);
    }
    const QIcon application = QApplication::windowIcon();
    if (!application.isNull()) {
        return application;
    }
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
}

std::shared_ptr<FloatingWindow> QtFloatingWindowLayer::makeAlertWindow(
    const ScreenRect& frame, std::optional<double> maximumHeight,
    std::shared_ptr<AlertCardModel> card) {
    return std::make_shared<QtFloatingWindow>(
        new QtFloatingAlertWindow(std::move(card), alertIcon(), frame, maximumHeight, backdrop_()));
}

std::shared_ptr<FloatingWindow> QtFloatingWindowLayer::makeCountdownWindow(
    const ScreenRect& frame, const std::string& title,
    std::shared_ptr<CountdownContentModel> content) {
    return std::make_shared<QtFloatingWindow>(
        new QtCountdownWindow(std::move(content), title, frame));
}

}  // namespace corvane::ui::qt
