#pragma once

#include <memory>
#include <string>

#include "platform/ui/FloatingWindows.h"
#include "platform/ui/qt/QtFloatingWindow.h"

class QLabel;

// The session countdown window: titled, above normal windows, with a minimise button and no
// close button; the message centred above the "Session Time: " line in medium weight, both bound
// to a CountdownContentModel. Only the model closes it.
//
// Thread-safety: main thread only, like every widget.
namespace corvane::ui::qt {

class QtCountdownWindow : public ModelClosedWindow {
  public:
    static constexpr const char* kObjectName = "SessionCountdown";

    // Keeps `title` whatever the model's title later becomes; stands at `frame`.
    QtCountdownWindow(std::shared_ptr<CountdownContentModel> model, const std::string& title,
                      const ScreenRect& frame);

  private:
    void bind();

    const std::shared_ptr<CountdownContentModel> model_;
    QLabel* message_;
    QLabel* sessionTime_;
};

}  // namespace corvane::ui::qt
