#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"

// One managed local administrator account, as the account store hands it out and the password
// rotation keeps it. Plain data: whoever shares a record guards it (the rotation service does so
// under its own lock).
namespace corvane {

// What the server has yet to learn about an account.
enum class LAPSStatusModel { new_, updated, changed, deleted, unchanged };

// "New", "Updated", "Changed", "Deleted", "Unchanged".
std::string_view rawValue(LAPSStatusModel status);
// The status whose text is exactly `raw`; none for any other text.
std::optional<LAPSStatusModel> lapsStatusFromRawValue(std::string_view raw);

struct LAPSUser {
    std::string uid{};  // decimal text
    std::string username{};
    std::string displayname{};
    bool isConvertedFromLocal = false;
    LAPSStatusModel status = LAPSStatusModel::unchanged;
    std::optional<Clock::TimePoint> createdAt{};
    std::optional<Clock::TimePoint> updatedAt{};
    std::string password{};  // plain text

    bool operator==(const LAPSUser&) const = default;
};

}  // namespace corvane
