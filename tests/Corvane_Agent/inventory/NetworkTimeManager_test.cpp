#include "Corvane_Agent/inventory/NetworkTimeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tests/Corvane_Agent/inventory/FakeNtpServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::inventory::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2024-01-02 03:04:05 UTC.
Clock::TimePoint testStart() {
    return sys_days{2024y / 1 / 2} + 3h + 4min + 5s;
}

// A server that answers does so at once, so its requests may wait long: on a machine busy with
// other tests a loopback reply can take tens of milliseconds. Passes that must fail wait briefly.
constexpr milliseconds kAnswerTimeout{5000};
constexpr milliseconds kFailTimeout{20};
// For a pass with a silent server and one that must answer.
constexpr milliseconds kMixedTimeout{500};

class NetworkTimeTest : public ::testing::Test {
  protected:
    ~NetworkTimeTest() override { log_->uninstall(); }

    std::shared_ptr<NetworkTimeManager> make(const std::vector<const FakeNtpServer*>& servers,
                                             milliseconds timeout = kAnswerTimeout) {
        std::vector<std::string> entries;
        for (const FakeNtpServer* server : servers) {
            entries.push_back(server->entry());
        }
        return NetworkTimeManager::make({&clock_, entries, timeout});
    }
    std::size_t logged(const std::string& message) const {
        return countLogged(log_->entries(), message);
    }
    // Waits until each server's pass has logged its outcome `passes` times. A synced pass logs
    // its offset on a line of its own after its outcome, so that line must be there too; all is
    // counted in one copy of the log, since passes go on logging meanwhile.
    bool waitForOutcomes(const std::vector<const FakeNtpServer*>& servers, std::size_t passes) {
        return corvane::testing::pumpMainUntil(
            [&] {
                const auto entries = log_->entries();
                if (countPrefixed(entries, "Offset: ") != countPrefixed(entries, "Synced with ")) {
                    return false;
                }
                for (const FakeNtpServer* server : servers) {
                    if (countLogged(entries, "Failed to sync with " + server->entry()) +
                            countPrefixed(entries, "Synced with " + server->entry() + ": ") <
                        passes) {
                        return false;
                    }
                }
                return true;
            },
            10s);
    }
    static std::size_t countLogged(const std::vector<LogEntry>& entries,
                                   const std::string& message) {
        std::size_t count = 0;
        for (const auto& entry : entries) {
            count += entry.level == LogLevel::INFO && entry.message == message ? 1 : 0;
        }
        return count;
    }
    static std::size_t countPrefixed(const std::vector<LogEntry>& entries,
                                     const std::string& prefix) {
        std::size_t count = 0;
        for (const auto& entry : entries) {
            count += entry.message.starts_with(prefix) ? 1 : 0;
        }
        return count;
    }

    const std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    ManualClock clock_{testStart()};
};

TEST_F(NetworkTimeTest, FirstPassCorrectsTheClockByTheServersOffsetWhileOthersRead) {
    FakeNtpServer a(clock_, 37s), b(clock_, 37s), c(clock_, 37s);
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::shared_ptr<NetworkTimeManager> manager = make({&a, &b, &c});
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const auto date = manager->getCurrentDate();
                EXPECT_TRUE(date == testStart() || date == testStart() + 37s);
                manager->getCurrentUTCDateString();
            }
        });
    }
    ASSERT_TRUE(waitForOutcomes({&a, &b, &c}, 1));
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }

    EXPECT_EQ(manager->getCurrentDate(), clock_.now() + 37s);
    for (const FakeNtpServer* server : {&a, &b, &c}) {
        EXPECT_EQ(logged("Synced with " + server->entry() + ": 2024-01-02 03:04:42 +0000"), 1u);
        EXPECT_EQ(server->requests(), 4u);
    }
    EXPECT_EQ(logged("Offset: 37.0 seconds"), 3u);
    EXPECT_EQ(manager->syncInterval(), 300.0);
}

TEST_F(NetworkTimeTest, SilentServersLeaveTheClockAsItIsAndAFailedPassKeepsTheCorrection) {
    FakeNtpServer silent1(clock_, 37s), silent2(clock_, 37s), good(clock_, 37s);
    silent1.setSilent(true);
    silent2.setSilent(true);

    const auto allSilent = make({&silent1, &silent2}, kFailTimeout);
    ASSERT_TRUE(waitForOutcomes({&silent1, &silent2}, 1));
    EXPECT_EQ(logged("Failed to sync with " + silent1.entry()), 1u);
    ASSERT_TRUE(silent1.waitForRequests(4));
    EXPECT_EQ(silent1.requests(), 4u);
    EXPECT_EQ(allSilent->getCurrentDate(), clock_.now());

    const auto mixed = make({&silent2, &good}, kMixedTimeout);
    ASSERT_TRUE(waitForOutcomes({&silent2, &good}, 1));
    EXPECT_EQ(mixed->getCurrentDate(), clock_.now() + 37s);

    good.setSilent(true);
    mixed->syncWithNetworkTime();
    ASSERT_TRUE(waitForOutcomes({&silent2, &good}, 2));
    EXPECT_EQ(logged("Failed to sync with " + good.entry()), 1u);
    EXPECT_EQ(mixed->getCurrentDate(), clock_.now() + 37s);
}

// Each server answers every request with a reply spoiled one way; none may count.
TEST_F(NetworkTimeTest, RepliesThatFailTheChecksCountAsNoAnswer) {
    const struct {
        const char* name;
        FakeNtpServer::Spoiler spoil;
    } cases[] = {
        {"client mode", [](auto& reply) { reply[0] = (reply[0] & ~7) | 3; }},
        {"stratum 0", [](auto& reply) { reply[1] = 0; }},
        {"stratum 16", [](auto& reply) { reply[1] = 16; }},
        {"leap indicator 3", [](auto& reply) { reply[0] |= 0xC0; }},
        {"origin not echoed", [](auto& reply) { reply[31] ^= 1; }},
        {"transmit time 0", [](auto& reply) { std::fill(reply.begin() + 40, reply.end(), 0); }},
        {"47 bytes", [](auto& reply) { reply.resize(47); }},
    };
    std::vector<std::unique_ptr<FakeNtpServer>> servers;
    std::vector<const FakeNtpServer*> all;
    for (const auto& item : cases) {
        servers.push_back(std::make_unique<FakeNtpServer>(clock_, 37s));
        servers.back()->setSpoiler(item.spoil);
        all.push_back(servers.back().get());
    }
    const auto manager = make(all, kFailTimeout);
    ASSERT_TRUE(waitForOutcomes(all, 1));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(logged("Failed to sync with " + all[i]->entry()), 1u) << cases[i].name;
        EXPECT_TRUE(all[i]->waitForRequests(4)) << cases[i].name;
        EXPECT_EQ(all[i]->requests(), 4u) << cases[i].name;
    }
    EXPECT_EQ(manager->getCurrentDate(), clock_.now());
}

TEST_F(NetworkTimeTest, PassesRunAtOnceAndEveryFiveMinutesWhateverThreadMadeTheManager) {
    FakeNtpServer server(clock_, 37s);
    std::shared_ptr<NetworkTimeManager> manager;
    std::thread([&] { manager = make({&server}); }).join();
    ASSERT_TRUE(waitForOutcomes({&server}, 1));
    ASSERT_TRUE(server.waitForRequests(4));
    EXPECT_EQ(server.requests(), 4u);

    clock_.advance(299s);
    clock_.advance(1s);
    ASSERT_TRUE(waitForOutcomes({&server}, 2));
    ASSERT_TRUE(server.waitForRequests(8));
    EXPECT_EQ(server.requests(), 8u);
    clock_.advance(300s);
    ASSERT_TRUE(waitForOutcomes({&server}, 3));
    ASSERT_TRUE(server.waitForRequests(12));
    EXPECT_EQ(server.requests(), 12u);
}

// Restores TZ at the end of the test.
class ZoneSetting {
  public:
    ZoneSetting() {
        if (const char* zone = std::getenv("TZ")) {
            previous_ = zone;
        }
    }
    ~ZoneSetting() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
    }
    void set(const char* zone) { ::setenv("TZ", zone, 1); }

  private:
    std::optional<std::string> previous_;
};

TEST_F(NetworkTimeTest, WithoutCorrectionTheTextsShowTheClocksOwnTime) {
    const auto manager = NetworkTimeManager::make({&clock_, std::vector<std::string>{}});
    ZoneSetting zone;
    zone.set("America/Los_Angeles");
    EXPECT_EQ(manager->getCurrentUTCDateString(), "01/02/2024 03:04:05");
    zone.set("Asia/Kolkata");
    EXPECT_EQ(manager->getCurrentLocalDate() - manager->getCurrentDate(), 19800s);
    zone.set("UTC");
    EXPECT_EQ(manager->getCurrentLocalDate(), manager->getCurrentDate());
}

}  // namespace
}  // namespace corvane::inventory::testing
