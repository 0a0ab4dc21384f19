#include <gtest/gtest.h>

#include <string>

#include "Corvane_Agent/inventory/DeviceManager.h"

namespace corvane::testing {
namespace {

// The device report names the person at the console by the account's comment, looked up by the
// name logind gives: never the account the agent runs under (root, as this test does). An account
// without a full name is named by its login name, so that it differs from nobody at the console.
TEST(ConsoleUserFullName, IsTheCommentOrElseTheLoginNameAndEmptyForNobody) {
    const struct {
        const char* user;
        const char* fullName;
    } cases[] = {
        {"list", "Mailing List Manager"},  // Debian's own account, with a comment unlike its name
        {"_apt", "_apt"},                  // Debian's own account, with an empty comment
        {"", ""},                          // nobody at the console
        {"no-such-account-zq", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inventory::fullNameOf(c.user), c.fullName) << c.user;
    }
}

}  // namespace
}  // namespace corvane::testing
