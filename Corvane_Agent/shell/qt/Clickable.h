#pragma once

#include <QMouseEvent>
#include <functional>
#include <utility>

namespace corvane::shell::qt {

// A widget of kind `Base` whose left click (on release) runs `clicked`.
template <typename Base>
class Clickable : public Base {
  public:
    explicit Clickable(std::function<void()> clicked) : clicked_(std::move(clicked)) {}

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            clicked_();
        }
    }

  private:
    std::function<void()> clicked_;
};

}  // namespace corvane::shell::qt
