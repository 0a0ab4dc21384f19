#include "Corvane_Agent/jit_admin/AlertPlacement.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corvane::jit {
namespace {

using Rect = ui::ScreenRect;

constexpr Rect kScreenArea{0, 25, 1440, 850};
// Where the first alert stands: centred in the area with the window's own size.
constexpr Rect kCentred{520, 350, 400, 200};

TEST(AlertPlacementTest, NewAlertsStandClearOfTheOpenOnes) {
    struct Case {
        const char* name;
        Rect wanted;
        std::vector<Rect> open;
        std::optional<Rect> visible;
        std::optional<Rect> placed;
    };
    const Case cases[] = {
        {"none open", kCentred, {}, kScreenArea, kCentred},
        {"below the one in the middle",
         kCentred,
         {kCentred},
         kScreenArea,
         Rect{520, 570, 400, 200}},
        {"below by the open one's own height",
         {520, 350, 400, 252},
         {{520, 350, 400, 315}},
         {{0, 25, 1440, 1200}},
         Rect{520, 685, 400, 252}},
        {"above when the area ends below",
         {520, 350, 400, 252},
         {{520, 350, 400, 315}},
         kScreenArea,
         Rect{520, 78, 400, 252}},
        {"above the lowest when two fill the lower half",
         kCentred,
         {kCentred, {520, 570, 400, 200}},
         kScreenArea,
         Rect{520, 130, 400, 200}},
        {"the middle again once it is free",
         kCentred,
         {{520, 570, 400, 200}},
         kScreenArea,
         kCentred},
        {"a wider open one counts too",
         kCentred,
         {{480, 500, 480, 200}},
         kScreenArea,
         Rect{520, 280, 400, 200}},
        {"no screen", {0, 0, 400, 200}, {{0, 0, 400, 200}}, std::nullopt, Rect{0, 220, 400, 200}},
        {"neither below nor above: the column beside",
         {300, 150, 400, 200},
         {{300, 150, 400, 200}},
         {{0, 0, 1200, 500}},
         Rect{720, 150, 400, 200}},
        {"the column beside, below the one there",
         {300, 150, 400, 200},
         {{300, 150, 400, 200}, {720, 150, 400, 120}},
         {{0, 0, 1200, 500}},
         Rect{720, 290, 400, 200}},
        {"no free place anywhere: none, the alert waits",
         {300, 150, 400, 200},
         {{300, 150, 400, 200}},
         {{0, 0, 1000, 500}},
         std::nullopt},
        {"a tall one alone goes up until it ends with the area",
         {520, 350, 400, 600},
         {},
         kScreenArea,
         Rect{520, 275, 400, 600}},
        {"one taller than the area stands at its top",
         {520, 350, 400, 1000},
         {},
         kScreenArea,
         Rect{520, 25, 400, 1000}},
        {"past the area's side is no place",
         {0, 100, 400, 200},
         {{0, 100, 400, 200}},
         {{0, 0, 600, 400}},
         std::nullopt},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(placeAlert(one.wanted, one.open, one.visible, 20), one.placed) << one.name;
    }
}

}  // namespace
}  // namespace corvane::jit
