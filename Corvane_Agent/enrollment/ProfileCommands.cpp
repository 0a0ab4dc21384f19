#include "Corvane_Agent/enrollment/ProfileCommands.h"

#include <string_view>

namespace corvane {

namespace {

constexpr std::string_view kInstall = "--install-profile";
constexpr std::string_view kRemove = "--remove-profile";
constexpr std::string_view kList = "--list-profiles";

ProfileCommandOutcome failed(int status, const std::string& text) {
    return ProfileCommandOutcome{status, "", text + "\n"};
}

}  // namespace

std::optional<ProfileCommandOutcome> runProfileCommand(const std::vector<std::string>& arguments,
                                                       profiles::ProfileStore& store,
                                                       uid_t effectiveUser) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    const std::string& verb = arguments.front();
    const bool takesOperand = verb == kInstall || verb == kRemove;
    if (!takesOperand && verb != kList) {
        return std::nullopt;
    }
    if (arguments.size() != (takesOperand ? 2u : 1u)) {
        return failed(2, "Usage: " + verb +
                             (verb == kInstall  ? " FILE"
                              : verb == kRemove ? " IDENTIFIER"
                                                : ""));
    }
    if (effectiveUser != 0) {
        return failed(1, "Configuration profiles can only be managed by root");
    }
    if (verb == kInstall) {
        const auto installed = store.install(arguments[1]);
        if (!installed) {
            return failed(1, installed.error().description);
        }
        return ProfileCommandOutcome{0, "Installed profile " + installed.value().identifier + "\n",
                                     ""};
    }
    if (verb == kRemove) {
        const auto removed = store.remove(arguments[1]);
        if (!removed) {
            return failed(1, removed.error().description);
        }
        return ProfileCommandOutcome{0, "Removed profile " + arguments[1] + "\n", ""};
    }
    const auto listing = store.computerLevelListing();
    if (!listing) {
        return failed(1, listing.error().description);
    }
    return ProfileCommandOutcome{0, listing.value(), ""};
}

}  // namespace corvane
