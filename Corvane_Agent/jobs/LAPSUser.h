#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/Result.h"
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

// The record as a keyed object whose keys are the field names. Every field is written, the two
// dates only when present, as seconds since 2001-01-01T00:00:00Z (the keyed coders' own date
// form); the status as its raw text. The password is written in plain text: whoever keeps the
// text must encipher it.
nlohmann::json toJson(const LAPSUser& user);
// The record of such an object. The dates may be missing (or null) and are kept to the
// microsecond; every other key is required with its own kind, and the status must be one of the
// five texts exactly. The error names the first key that does not read.
Result<LAPSUser> lapsUserFromJson(const nlohmann::json& json);

}  // namespace corvane
