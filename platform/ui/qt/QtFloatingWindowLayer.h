#pragma once

#include <QIcon>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/FloatingWindows.h"
#include "platform/ui/qt/QtFloatingAlertWindow.h"

// The floating windows on Qt Widgets. The alert's icon is the image file `appIconPath` when it
// can be read, else the application's icon, else the style's information icon.
//
// Thread-safety: main thread only, like every widget. The windows close themselves when their
// handles say so or are dropped; the layer keeps none.
namespace corvane::ui::qt {

class QtFloatingWindowLayer : public FloatingWindowLayer {
  public:
    using Backdrop = QtFloatingAlertWindow::Backdrop;

    // `backdrop` is asked for each alert: the translucent shadow margin only while a compositing
    // manager paints it (QtCompositing.h), which may start or stop while the agent runs.
    QtFloatingWindowLayer(std::filesystem::path appIconPath, std::function<Backdrop()> backdrop);

    std::shared_ptr<FloatingWindow> makeAlertWindow(const ScreenRect& frame,
                                                    std::optional<double> maximumHeight,
                                                    std::shared_ptr<AlertCardModel> card) override;
    std::shared_ptr<FloatingWindow> makeCountdownWindow(
        const ScreenRect& frame, const std::string& title,
        std::shared_ptr<CountdownContentModel> content) override;

  private:
    QIcon alertIcon() const;

    const std::filesystem::path appIconPath_;
    const std::function<Backdrop()> backdrop_;
};

}  // namespace corvane::ui::qt
