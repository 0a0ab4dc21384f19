#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where Linux differs from the directory's own conventions: which group makes an administrator
// and which user IDs belong to people rather than to the system. Both are read from the account
// files under the root folder at each call, so a machine's own configuration always holds.
//
// Thread-safety: any thread; no state.
namespace corvane::directory {

// The administrators' group: `configured` when it is not empty, else the first of "sudo", "wheel"
// and "admin" that the group file names, else "sudo" (a group that then does not exist, so nobody
// counts as an administrator). An unreadable group file names no group.
std::string administratorsGroup(std::string_view configured,
                                const std::filesystem::path& groupFile);

// The user IDs of ordinary accounts, both bounds included.
struct UidRange {
    long long first = 0;
    long long last = 0;

    bool holds(long long uid) const { return uid >= first && uid <= last; }
    bool operator==(const UidRange&) const = default;
};

// UID_MIN and UID_MAX of a login.defs file; a bound it does not set, or sets to something other
// than a decimal number, keeps Debian's default (1000 and 60000). A range whose first bound is
// above its last is Debian's default as a whole.
UidRange ordinaryUidRange(const std::filesystem::path& loginDefs);

// How the administrators' group holds an account, by the rule the account scripts follow: an
// account outside the ordinary user IDs is a system account (the scripts neither raise nor lower
// it); one whose primary group is the administrators' group is an administrator through it (only
// a new primary group could lower it); otherwise it is an administrator when the group's member
// list in the group file names it.
enum class AdminStanding { missing, systemAccount, primaryGroup, member, standard };

// The account's standing by the passwd and group files; none when either cannot be read.
std::optional<AdminStanding> adminStanding(std::string_view name, std::string_view group,
                                           const std::filesystem::path& passwdFile,
                                           const std::filesystem::path& groupFile,
                                           UidRange ordinary);

}  // namespace corvane::directory
