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
        Rect placed;
    };
    const Case cases[] = {
        {"none open", kCentred, {}, kScreenArea, kCentred},
        {"below the one in the middle", kCentred, {kCentred}, kScreenArea, {520, 570, 400, 200}},
        {"below by the open one's own height",
         {520, 350, 400, 252},
         {{520, 350, 400, 315}},
         {{0, 25, 1440, 1200}},
         {520, 685, 400, 252}},
        {"above when the area ends below",
         {520, 350, 400, 252},
         {{520, 350, 400, 315}},
         kScreenArea,
         {520, 78, 400, 252}},
        {"above the lowest when two fill the lower half",
         kCentred,
         {kCentred, {520, 570, 400, 200}},
         kScreenArea,
         {520, 130, 400, 200}},
        {"the middle again once it is free",
         kCentred,
         {{520, 570, 400, 200}},
         kScreenArea,
         kCentred},
        {"a wider open one counts too",
         kCentred,
         {{480, 500, 480, 200}},
         kScreenArea,
         {520, 280, 400, 200}},
        {"no screen", {0, 0, 400, 200}, {{0, 0, 400, 200}}, std::nullopt, {0, 220, 400, 200}},
        {"no free place: below the lowest, past the area",
         {300, 150, 400, 200},
         {{300, 150, 400, 200}},
         {{0, 0, 1000, 500}},
         {300, 370, 400, 200}},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(placeAlert(one.wanted, one.open, one.visible, 20), one.placed) << one.name;
    }
}

}  // namespace
}  // namespace corvane::jit
