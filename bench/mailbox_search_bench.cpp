// One page (25 rows, newest first) of a mailbox search over 10,000 stored messages: through
// MailboxHelper, whose search ignores case and diacritics (every title and body is folded per row),
// and as a plain prepared SQLite statement with LIKE on a copy of the same file (the baseline,
// which ignores ASCII case only). Both search a three-letter text: argument 0 one held by every
// tenth body, argument 1 one stored nowhere. Sorting newest first reads every row either way.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/mailbox/MailboxHelper.h"
#include "bench/StoreBenchFolder.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/NotificationCenter.h"

namespace corvane {
namespace {

constexpr int kMailboxMessages = 10'000;
constexpr int kMailboxPageSize = 25;
const char* const kMailboxSearchWords[] = {"qua", "xyz"};

const char* const kLikeSql =
    "SELECT \"objectID\", \"msgId\", \"title\", \"message\", \"date\", \"isRead\", "
    "\"notifyOnRead\" FROM \"MailboxMessagesTable\" WHERE \"title\" LIKE ?1 OR \"message\" LIKE ?1 "
    "ORDER BY \"date\" DESC LIMIT ?2 OFFSET 0";

// A data folder holding a store with kMailboxMessages messages, and a copy of that store file.
class MailboxFixture {
  public:
    static MailboxFixture& shared() {
        static MailboxFixture* const fixture = new MailboxFixture;
        return *fixture;
    }

    const std::filesystem::path& dataFolder() const { return folder_.dataFolder(); }
    const std::filesystem::path& copy() const { return folder_.copy(); }
    const Clock& clock() const { return clock_; }

  private:
    MailboxFixture()
        : folder_([this](store::Context& context) {
              for (int i = 0; i < kMailboxMessages; ++i) {
                  const std::string body =
                      i % 10 == 0
                          ? "Les résultats Quarterly sont prêts, message " + std::to_string(i)
                          : "Café fermé demain pour travaux, message " + std::to_string(i);
                  auto row = MailboxMessagesTable::makeNew(std::to_string(i) + ".0",
                                                           "Avis " + std::to_string(i), body,
                                                           i % 3 == 0, false, clock_);
                  context.insert(row);
                  clock_.advance(std::chrono::seconds(1));
              }
          }) {}

    ManualClock clock_;
    bench::StoreBenchFolder folder_;
};

void BM_MailboxHelperFoldedSearch(benchmark::State& state) {
    MailboxFixture& fixture = MailboxFixture::shared();
    CoreDataHelper store(fixture.dataFolder());
    NotificationCenter notifications;
    mailbox::MailboxHelper mailbox({store, notifications, fixture.clock()});
    const std::optional<std::string> text = kMailboxSearchWords[state.range(0)];
    std::size_t rows = 0;
    for (auto _ : state) {
        std::promise<std::size_t> done;
        mailbox.searchMailboxMessages(text, 0, kMailboxPageSize,
                                      [&done](std::vector<mailbox::MailboxMessage> page, bool) {
                                          done.set_value(page.size());
                                      });
        rows = done.get_future().get();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_MailboxHelperFoldedSearch)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PlainLikeSearch(benchmark::State& state) {
    MailboxFixture& fixture = MailboxFixture::shared();
    sqlite3* db = nullptr;
    if (sqlite3_open(fixture.copy().c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("cannot open the copy");
        return;
    }
    sqlite3_stmt* search = nullptr;
    if (sqlite3_prepare_v2(db, kLikeSql, -1, &search, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    const std::string pattern = std::string("%") + kMailboxSearchWords[state.range(0)] + "%";
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3_bind_text(search, 1, pattern.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(search, 2, kMailboxPageSize + 1);
        rows = 0;
        while (sqlite3_step(search) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(search, 3));
            ++rows;
        }
        sqlite3_reset(search);
    }
    sqlite3_finalize(search);
    sqlite3_close(db);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PlainLikeSearch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
