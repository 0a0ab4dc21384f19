#include "Corvane_Agent/jit_admin/AlertPlacement.h"

#include <algorithm>
#include <cmath>

namespace corvane::jit {

namespace {

bool overlaps(const ui::ScreenRect& a, const ui::ScreenRect& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Inside the area; an alert larger than the area counts as inside from the area's top-left
// corner on, as nothing else would ever show it.
bool isInside(const ui::ScreenRect& place, const ui::ScreenRect& area) {
    const bool across = place.width > area.width
                            ? place.x == area.x
                            : place.x >= area.x && place.right() <= area.right();
    const bool down = place.height > area.height
                          ? place.y == area.y
                          : place.y >= area.y && place.bottom() <= area.bottom();
    return across && down;
}

// `place` moved the least way into the area, when it sticks out of it.
ui::ScreenRect intoArea(ui::ScreenRect place, const std::optional<ui::ScreenRect>& visible) {
    if (visible) {
        place.x = std::max(visible->x, std::min(place.x, visible->right() - place.width));
        place.y = std::max(visible->y, std::min(place.y, visible->bottom() - place.height));
    }
    return place;
}

bool isFree(const ui::ScreenRect& place, const std::vector<ui::ScreenRect>& open,
            const std::optional<ui::ScreenRect>& visible) {
    if (visible && !isInside(place, *visible)) {
        return false;
    }
    return std::none_of(open.begin(), open.end(),
                        [&](const ui::ScreenRect& other) { return overlaps(place, other); });
}

// The first free place in `column` (`wanted` moved sideways): its own height, below an open
// alert from the highest on, above one from the lowest on; each moved into the area where it
// sticks out (a tall card in the middle of the screen goes up until it ends with the area).
std::optional<ui::ScreenRect> placeInColumn(const ui::ScreenRect& column,
                                            const std::vector<ui::ScreenRect>& fromHighest,
                                            const std::optional<ui::ScreenRect>& visible,
                                            double spacing) {
    std::vector<ui::ScreenRect> candidates{column};
    for (const auto& other : fromHighest) {
        candidates.push_back({column.x, other.bottom() + spacing, column.width, column.height});
    }
    for (auto other = fromHighest.rbegin(); other != fromHighest.rend(); ++other) {
        candidates.push_back(
            {column.x, other->y - spacing - column.height, column.width, column.height});
    }
    for (const auto& candidate : candidates) {
        const ui::ScreenRect inside = intoArea(candidate, visible);
        if (isFree(inside, fromHighest, visible)) {
            return inside;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ui::ScreenRect> placeAlert(const ui::ScreenRect& wanted,
                                         const std::vector<ui::ScreenRect>& open,
                                         const std::optional<ui::ScreenRect>& visible,
                                         double spacing) {
    std::vector<ui::ScreenRect> fromHighest = open;
    std::sort(fromHighest.begin(), fromHighest.end(),
              [](const ui::ScreenRect& a, const ui::ScreenRect& b) {
                  return a.y != b.y ? a.y < b.y : a.bottom() < b.bottom();
              });
    if (const auto place = placeInColumn(wanted, fromHighest, visible, spacing)) {
        return place;
    }
    std::vector<double> columns;
    for (const auto& other : open) {
        columns.push_back(other.right() + spacing);
        columns.push_back(other.x - spacing - wanted.width);
    }
    std::stable_sort(columns.begin(), columns.end(), [&](double a, double b) {
        return std::abs(a - wanted.x) < std::abs(b - wanted.x);
    });
    for (const double x : columns) {
        if (const auto place = placeInColumn({x, wanted.y, wanted.width, wanted.height},
                                             fromHighest, visible, spacing)) {
            return place;
        }
    }
    return std::nullopt;
}

}  // namespace corvane::jit
