#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>

#include "platform/ui/FloatingWindows.h"

class QCloseEvent;

// The floating windows on Qt Widgets: a window that only its model closes (the user's close
// requests are refused), and the model's handle on it.
//
// Thread-safety: main thread only, like every widget.
namespace corvane::ui::qt {

// Deletes itself when closed.
class ModelClosedWindow : public QWidget {
  public:
    explicit ModelClosedWindow(Qt::WindowFlags flags);
    void closeByModel();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    bool closedByModel_ = false;
};

// Showing, fading and closing as the model decides. A handle dropped while its window is still
// open closes it.
class QtFloatingWindow : public FloatingWindow {
  public:
    explicit QtFloatingWindow(ModelClosedWindow* window);
    ~QtFloatingWindow() override;
    QtFloatingWindow(const QtFloatingWindow&) = delete;
    QtFloatingWindow& operator=(const QtFloatingWindow&) = delete;

    void makeKeyAndOrderFront() override;
    void animateAlpha(double alpha, std::chrono::milliseconds duration) override;
    void close() override;
    // An empty frame once the window is gone.
    ScreenRect frame() const override;
    void moveTo(double x, double y) override;

  private:
    QPointer<ModelClosedWindow> window_;
};

}  // namespace corvane::ui::qt
