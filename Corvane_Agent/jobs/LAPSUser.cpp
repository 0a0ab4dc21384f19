#include "Corvane_Agent/jobs/LAPSUser.h"

#include <array>
#include <utility>

namespace corvane {

namespace {

constexpr std::array<std::pair<LAPSStatusModel, std::string_view>, 5> kLAPSStatusTexts{{
    {LAPSStatusModel::new_, "New"},
    {LAPSStatusModel::updated, "Updated"},
    {LAPSStatusModel::changed, "Changed"},
    {LAPSStatusModel::deleted, "Deleted"},
    {LAPSStatusModel::unchanged, "Unchanged"},
}};

}  // namespace

std::string_view rawValue(LAPSStatusModel status) {
    for (const auto& [value, text] : kLAPSStatusTexts) {
        if (value == status) {
            return text;
        }
    }
    return "Unchanged";
}

std::optional<LAPSStatusModel> lapsStatusFromRawValue(std::string_view raw) {
    for (const auto& [value, text] : kLAPSStatusTexts) {
        if (text == raw) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace corvane
