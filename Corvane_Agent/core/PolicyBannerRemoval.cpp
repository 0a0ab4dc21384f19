#include "Corvane_Agent/core/PolicyBannerRemoval.h"

#include <sys/stat.h>

#include <algorithm>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/UtilityLimits.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

bool anythingLeft() {
    return std::ranges::any_of(policy_banner::kLeftovers, [](std::string_view path) {
        struct stat status {};
        return ::lstat(paths::resolve(path).c_str(), &status) == 0;
    });
}

}  // namespace

void removePolicyBanner(HelperProxySource& helper, const std::string& envProgram) {
    if (!anythingLeft()) {
        return;
    }
    detail::PrivilegedRun run{
        .name = "removePolicyBanner",
        .outputPrefix = "removePolicyBanner Output : ",
        .guard = std::nullopt,
        .arguments = {paths::resolve(policy_banner::kScript).string(),
                      std::string(policy_banner::kRemoveArgument)},
        .timeout = utility_limits::kPolicyBannerScriptTimeout,
    };
    detail::runPrivileged(envProgram, &helper, std::move(run),
                          [](const Result<std::string>& outcome, std::optional<int> status) {
                              // The output line above says why.
                              if (!outcome || status != 0) {
                                  LOG_ERROR("The login banner could not be removed");
                              }
                          });
}

}  // namespace corvane
