#include "Corvane_Agent/jit_admin/AlertPlacement.h"

#include <algorithm>

namespace corvane::jit {

namespace {

bool overlaps(const ui::ScreenRect& a, const ui::ScreenRect& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

bool isFree(const ui::ScreenRect& place, const std::vector<ui::ScreenRect>& open,
            const std::optional<ui::ScreenRect>& visible) {
    if (visible && (place.y < visible->y || place.bottom() > visible->bottom())) {
        return false;
    }
    return std::none_of(open.begin(), open.end(),
                        [&](const ui::ScreenRect& other) { return overlaps(place, other); });
}

ui::ScreenRect atTop(ui::ScreenRect frame, double y) {
    frame.y = y;
    return frame;
}

}  // namespace

ui::ScreenRect placeAlert(const ui::ScreenRect& wanted, const std::vector<ui::ScreenRect>& open,
                          const std::optional<ui::ScreenRect>& visible, double spacing) {
    if (isFree(wanted, open, visible)) {
        return wanted;
    }
    std::vector<ui::ScreenRect> fromHighest = open;
    std::sort(fromHighest.begin(), fromHighest.end(),
              [](const ui::ScreenRect& a, const ui::ScreenRect& b) { return a.y < b.y; });
    for (const auto& other : fromHighest) {
        const auto below = atTop(wanted, other.bottom() + spacing);
        if (isFree(below, open, visible)) {
            return below;
        }
    }
    for (auto other = fromHighest.rbegin(); other != fromHighest.rend(); ++other) {
        const auto above = atTop(wanted, other->y - spacing - wanted.height);
        if (isFree(above, open, visible)) {
            return above;
        }
    }
    double lowest = wanted.y;
    for (const auto& other : open) {
        lowest = std::max(lowest, other.bottom() + spacing);
    }
    return atTop(wanted, lowest);
}

}  // namespace corvane::jit
