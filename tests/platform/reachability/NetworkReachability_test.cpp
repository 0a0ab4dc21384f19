#include "platform/reachability/NetworkReachability.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "tests/support/TempRoot.h"

namespace corvane::reachability {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIpv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
constexpr const char* kIpv4Default = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
constexpr const char* kIpv4Subnet = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
constexpr const char* kIpv4LoopbackDefault =
    "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
constexpr const char* kIpv4RejectDefault =
    "lo\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n";
constexpr const char* kIpv6Default =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";
constexpr const char* kIpv6UnreachableDefault =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
constexpr const char* kIpv6Link =
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth0\n";

// A proc folder with routing tables the test rewrites.
class ProcFolder {
  public:
    std::filesystem::path path() const { return root_.path() / "proc"; }
    void writeIpv4(const std::string& rows) const {
        root_.writeFile("proc/net/route", std::string(kIpv4Header) + rows);
    }
    void writeIpv6(const std::string& rows) const { root_.writeFile("proc/net/ipv6_route", rows); }
    void removeIpv6() const { std::filesystem::remove(path() / "net/ipv6_route"); }

  private:
    testing::TempRoot root_;
};

TEST(DefaultRoute, FollowsUsableDefaultRoutesOfEitherFamily) {
    struct Case {
        const char* name;
        std::string ipv4;
        std::optional<std::string> ipv6;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"ipv4 default", std::string(kIpv4Default) + kIpv4Subnet, kIpv6Link, true},
        {"ipv4 default through loopback", kIpv4LoopbackDefault, std::nullopt, true},
        {"subnet only", kIpv4Subnet, kIpv6Link, false},
        {"ipv4 reject route", kIpv4RejectDefault, std::string(), false},
        {"ipv6 default only", kIpv4Subnet, std::string(kIpv6Link) + kIpv6Default, true},
        {"ipv6 unreachable default", kIpv4Subnet, kIpv6UnreachableDefault, false},
        {"no ipv6 table", kIpv4Subnet, std::nullopt, false},
        {"empty tables", "", std::string(), false},
    };
    for (const Case& each : cases) {
        ProcFolder proc;
        proc.writeIpv4(each.ipv4);
        if (each.ipv6) {
            proc.writeIpv6(*each.ipv6);
        }
        const Result<bool> route = hasDefaultRoute(proc.path());
        ASSERT_TRUE(route.ok()) << each.name;
        EXPECT_EQ(route.value(), each.expected) << each.name;
    }
}

TEST(DefaultRoute, UnreadableIpv4TableIsAnErrorWithErrno) {
    testing::TempRoot root;
    const Result<bool> missing = hasDefaultRoute(root.path() / "proc");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().domain, kErrorDomain);
    EXPECT_EQ(missing.error().code, ENOENT);

    root.writeFile("proc/net", "a file where the folder belongs");
    const Result<bool> notFolder = hasDefaultRoute(root.path() / "proc");
    ASSERT_FALSE(notFolder.ok());
    EXPECT_EQ(notFolder.error().code, ENOTDIR);
}

// Flags reported by a target, in order.
class Reports {
  public:
    Target::Callback callback() {
        return [this](Flags flags) {
            std::lock_guard lock(mutex_);
            flags_.push_back(flags);
        };
    }
    std::vector<Flags> seen(DispatchQueue& queue) {
        queue.sync([] {});
        std::lock_guard lock(mutex_);
        return flags_;
    }

  private:
    std::mutex mutex_;
    std::vector<Flags> flags_;  // guarded by mutex_
};

TEST(SystemTarget, ReportsEachChangeOfTheDefaultRouteOnItsQueue) {
    ProcFolder proc;
    proc.writeIpv4(kIpv4LoopbackDefault);
    ManualClock clock;
    auto target = makeSystemTarget({&clock, proc.path(), 10s, false}).value();
    ASSERT_EQ(target->getFlags().value(), kReachable);

    auto queue = DispatchQueue::serial("reachability-test");
    Reports reports;
    ASSERT_FALSE(target->setCallback(reports.callback()));
    ASSERT_FALSE(target->setDispatchQueue(queue));

    clock.advance(10s);
    EXPECT_TRUE(reports.seen(*queue).empty()) << "unchanged flags are not reported";

    proc.writeIpv4(kIpv4Subnet);
    clock.advance(9s);
    EXPECT_TRUE(reports.seen(*queue).empty());
    clock.advance(1s);
    EXPECT_EQ(reports.seen(*queue), (std::vector<Flags>{0}));

    proc.writeIpv4(kIpv4LoopbackDefault);
    clock.advance(10s);
    EXPECT_EQ(reports.seen(*queue), (std::vector<Flags>{0, kReachable}));

    ASSERT_FALSE(target->setDispatchQueue(nullptr));
    proc.writeIpv4(kIpv4Subnet);
    clock.advance(30s);
    EXPECT_EQ(reports.seen(*queue), (std::vector<Flags>{0, kReachable}));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(SystemTarget, RemovedCallbackStopsTheReports) {
    ProcFolder proc;
    proc.writeIpv4(kIpv4Default);
    ManualClock clock;
    auto target = makeSystemTarget({&clock, proc.path(), 10s, false}).value();
    auto queue = DispatchQueue::serial("reachability-test");
    Reports reports;
    ASSERT_FALSE(target->setCallback(reports.callback()));
    ASSERT_FALSE(target->setDispatchQueue(queue));
    ASSERT_FALSE(target->setCallback(nullptr));
    proc.writeIpv4("");
    clock.advance(20s);
    EXPECT_TRUE(reports.seen(*queue).empty());
}

TEST(SystemTarget, UnreadableTableGivesErrnoAndNoReport) {
    ProcFolder proc;
    proc.writeIpv4(kIpv4Default);
    ManualClock clock;
    auto target = makeSystemTarget({&clock, proc.path(), 10s, false}).value();
    auto queue = DispatchQueue::serial("reachability-test");
    Reports reports;
    ASSERT_FALSE(target->setCallback(reports.callback()));
    ASSERT_FALSE(target->setDispatchQueue(queue));

    std::filesystem::remove_all(proc.path() / "net");
    const Result<Flags> flags = target->getFlags();
    ASSERT_FALSE(flags.ok());
    EXPECT_EQ(flags.error().code, ENOENT);
    clock.advance(10s);
    EXPECT_TRUE(reports.seen(*queue).empty());
}

TEST(SystemTarget, WatchesRouteEventsOfThisMachine) {
    auto target = makeSystemTarget().value();
    const Result<Flags> flags = target->getFlags();
    ASSERT_TRUE(flags.ok()) << flags.error().description;
    EXPECT_EQ(flags.value() & ~kReachable, 0u) << "no flag but Reachable is ever set";
    auto queue = DispatchQueue::serial("reachability-test");
    ASSERT_FALSE(target->setCallback([](Flags) {}));
    EXPECT_FALSE(target->setDispatchQueue(queue));
    EXPECT_FALSE(target->setDispatchQueue(nullptr));
}

}  // namespace
}  // namespace corvane::reachability
