#pragma once

#include <optional>
#include <vector>

#include "platform/ui/FloatingWindows.h"

// Where a new floating alert stands among the ones still open, so that none covers another.
// Stateless; any thread.
namespace corvane::jit {

// The frame for an alert of `wanted`'s size. Its own place (`wanted`, in the middle of the screen)
// when that covers no open alert; otherwise the first free place below an open alert (that
// alert's height plus `spacing` further down), from the highest alert on; otherwise the first
// free place above one, from the lowest on. A place counts only inside the `visible` area, when
// there is one. When no such place is free it goes below the lowest open alert, off the area if
// need be, as covering one would hide that alert's text and button.
ui::ScreenRect placeAlert(const ui::ScreenRect& wanted, const std::vector<ui::ScreenRect>& open,
                          const std::optional<ui::ScreenRect>& visible, double spacing);

}  // namespace corvane::jit
