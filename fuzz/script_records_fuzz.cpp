// What the maintenance scripts print about the machine's users: the login and logout history that
// the analytics read, and the users list. Any output is parsed, in time linear in its length
// (long repetitions come through expandRepetition), into events and records or nothing.
#include <memory>
#include <string>

#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"
#include "fuzz/FuzzSupport.h"
#include "platform/dispatch/Clock.h"

namespace {

using namespace corvane;

const inventory::AnalyticsHelper& analytics() {
    static const inventory::AnalyticsHelper helper = [] {
        inventory::AnalyticsHelper::Neighbours neighbours;
        neighbours.dates = std::make_shared<const DateUtil>(Clock::system(), "UTC", "en_US_POSIX");
        return inventory::AnalyticsHelper(std::move(neighbours));
    }();
    return helper;
}

void parse(const std::string& output) {
    (void)analytics().parseLoginLogoutOutput(output, "2024-03-05");
    if (const auto records = Utility::userDetailsRecords(output)) {
        for (const auto& fields : *records) {
            fuzz::require(fields.size() == 5, "a users-list record has its five fields");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::textOf(data, size);
    parse(std::string(input));
    if (const auto repeated = fuzz::expandRepetition(input)) {
        parse(*repeated);
    }
    return 0;
}
