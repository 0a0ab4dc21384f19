#pragma once

#include "platform/ui/FloatingWindows.h"

// The main screen on Qt: the primary screen's available geometry. Main thread only.
namespace corvane::ui::qt {

class QtMainScreen : public MainScreen {
  public:
    std::optional<ScreenRect> visibleFrame() const override;
};

}  // namespace corvane::ui::qt
