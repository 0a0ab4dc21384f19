#pragma once

#include <optional>
#include <vector>

#include "platform/ui/FloatingWindows.h"

// Where a new floating alert stands among the ones still open, so that none covers another and
// none leaves the screen. Stateless; any thread.
namespace corvane::jit {

// The frame for an alert of `wanted`'s size. Its own place (`wanted`, in the middle of the screen)
// when that covers no open alert; otherwise the first free place below an open alert (that
// alert's height plus `spacing` further down), from the highest alert on; otherwise the first
// free place above one, from the lowest on; otherwise the same places in the columns beside the
// open alerts (`spacing` to the right of one, then to the left), nearest the middle first. With a
// `visible` area each place is first moved into it where it sticks out, and counts only when it
// then lies wholly inside it (an alert larger than the area, from its top-left corner). None when
// no place is free: the alert waits until one is, as covering an open one would hide its text and
// button, and standing off the area would hide its own.
std::optional<ui::ScreenRect> placeAlert(const ui::ScreenRect& wanted,
                                         const std::vector<ui::ScreenRect>& open,
                                         const std::optional<ui::ScreenRect>& visible,
                                         double spacing);

}  // namespace corvane::jit
