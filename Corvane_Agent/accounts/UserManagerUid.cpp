#include <set>

#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"

namespace corvane {

namespace {

constexpr std::int64_t kFallbackUid = 550;
constexpr const char* kUidTimeFormat = "yyyy-MM-dd HH:mm:ss";

// The first UniqueID text of a named record; none when the record has no readable name.
std::optional<std::string> namedRecordUid(const directory::Record& record) {
    auto names = record.valuesForAttribute(directory::kRecordName);
    const auto nameTexts = names ? directory::allTexts(names.value()) : std::nullopt;
    if (!nameTexts || nameTexts->empty()) {
        return std::nullopt;
    }
    auto uids = record.valuesForAttribute(directory::kUniqueID);
    const auto uidTexts = uids ? directory::allTexts(uids.value()) : std::nullopt;
    return uidTexts && !uidTexts->empty() ? uidTexts->front() : std::string();
}

}  // namespace

// Every named record counts, whatever its name: a hidden account ("_" names, such as the service
// account) owns its user ID as much as any other, and a new account must not share it.
std::int64_t UserManager::getNextUid() const {
    auto records = getAllLocalUserRecords();
    if (!records) {
        LOG_ERROR("error will getting latest uid. error = " +
                  directory::errorText(records.error()));
        return uidFromCurrentTime();
    }
    const auto ordinary = account_names::ordinaryUids();
    std::set<std::int64_t> taken;
    for (const auto& record : records.value()) {
        const auto text = namedRecordUid(*record);
        const auto uid = text ? decimalUserId(*text) : std::nullopt;
        if (uid && ordinary.holds(*uid)) {
            taken.insert(*uid);
        }
    }
    if (taken.empty() || *taken.rbegin() < ordinary.last) {
        return taken.empty() ? ordinary.first : *taken.rbegin() + 1;
    }
    // The top of the range is taken: the lowest gap below it.
    for (std::int64_t uid = ordinary.first; uid <= ordinary.last; ++uid) {
        if (!taken.contains(uid)) {
            return uid;
        }
    }
    LOG_ERROR("No free user ID between " + std::to_string(ordinary.first) + " and " +
              std::to_string(ordinary.last));
    return uidFromCurrentTime();
}

// The format stays set on the shared formatter afterwards; the next user sets its own.
std::int64_t UserManager::uidFromCurrentTime() const {
    const auto now = environment_.clock->now();
    const auto readBack = Utility::shared().withFormatterMain([now](DateFormatter& formatter) {
        formatter.setPattern(kUidTimeFormat);
        return formatter.parse(formatter.format(now));
    });
    if (!readBack) {
        return kFallbackUid;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(readBack->time_since_epoch()).count();
    return seconds > 0 ? seconds : kFallbackUid;
}

}  // namespace corvane
