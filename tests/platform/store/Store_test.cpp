#include "platform/store/Store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane::store {
namespace {

using testing::modeOf;

using namespace std::chrono_literals;

struct Note {
    static constexpr std::string_view entityName = "Note";
    static std::span<const Column<Note>> columns() {
        static constexpr std::array<Column<Note>, 5> kColumns{{
            {"title", &Note::title},
            {"count", &Note::count},
            {"done", &Note::done},
            {"due", &Note::due},
            {"secret", &Note::secret, true},
        }};
        return kColumns;
    }

    std::int64_t objectID = 0;
    std::optional<std::string> title;
    std::int32_t count = 0;
    bool done = false;
    std::optional<TimePoint> due;
    std::optional<std::string> secret;
};

Schema noteSchema() {
    return Schema{1, {tableDefinition<Note>({"due"})}};
}

const TimePoint kNoon = TimePoint(std::chrono::seconds(1'704'110'400));

TaskOutcome run(Store& store, Store::Task task) {
    std::promise<TaskOutcome> done;
    auto outcome = done.get_future();
    store.performBackgroundTask(std::move(task),
                                [&done](const TaskOutcome& result) { done.set_value(result); });
    EXPECT_EQ(outcome.wait_for(10s), std::future_status::ready);
    return outcome.get();
}

std::vector<Note> fetchAll(Store& store, FetchRequest request = {}) {
    std::vector<Note> rows;
    run(store, [&](Context& context) {
        auto fetched = context.fetch<Note>(request);
        ASSERT_TRUE(fetched) << fetched.error().description;
        rows = *fetched;
    });
    return rows;
}

Note note(std::string title, std::int32_t count = 0) {
    Note row;
    row.title = std::move(title);
    row.count = count;
    return row;
}

std::vector<std::string> titles(const std::vector<Note>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row.title.value_or("<none>"));
    }
    return out;
}

// The reverse of the text behind a marker; fails for texts that start with "!" (encipher) or that
// lack the marker (decipher).
std::shared_ptr<const TextCipher> markerCipher() {
    auto cipher = std::make_shared<TextCipher>();
    cipher->encipher = [](const std::string& text) -> std::optional<std::string> {
        if (!text.empty() && text[0] == '!') {
            return std::nullopt;
        }
        return "enc:" + std::string(text.rbegin(), text.rend());
    };
    cipher->decipher = [](const std::string& text) -> std::optional<std::string> {
        if (text.rfind("enc:", 0) != 0) {
            return std::nullopt;
        }
        return std::string(text.rbegin(), text.rend() - 4);
    };
    return cipher;
}

TEST(PredicateTest, RendersEveryValueAsABoundParameter) {
    struct Case {
        Predicate predicate;
        std::string sql;
        std::vector<Value> bindings;
    };
    const std::vector<Case> cases = {
        {Predicate::equal("title", "x' OR '1'='1"), R"("title" = ?)", {Value("x' OR '1'='1")}},
        {Predicate::equal("title", std::nullopt), R"("title" IS NULL)", {}},
        {Predicate::notEqual("title", "a"), R"("title" IS NOT ?)", {Value("a")}},
        {Predicate::notEqual("title", std::nullopt), R"("title" IS NOT NULL)", {}},
        {Predicate::less("due", kNoon), R"("due" < ?)", {Value(1'704'110'400.0)}},
        {Predicate::greaterOrEqual("count", 3), R"("count" >= ?)", {Value(std::int64_t{3})}},
        {Predicate::equal("done", true), R"("done" = ?)", {Value(std::int64_t{1})}},
        {Predicate::in("title", {"a", "b"}), R"("title" IN (?, ?))", {Value("a"), Value("b")}},
        {Predicate::in("title", {}), "0", {}},
        {Predicate::containsFolded("title", "École"),
         R"(instr(corvane_fold("title"), ?) > 0)",
         {Value("ecole")}},
        {Predicate::equal("title", "a") &&
             (Predicate::equal("count", 1) || !Predicate::equal("done", false)),
         R"(("title" = ? AND ("count" = ? OR NOT ("done" = ?))))",
         {Value("a"), Value(std::int64_t{1}), Value(std::int64_t{0})}},
    };
    for (const auto& c : cases) {
        std::string sql;
        std::vector<Value> bindings;
        EXPECT_FALSE(c.predicate.render(sql, bindings, [](std::string_view) { return true; }));
        EXPECT_EQ(sql, c.sql);
        EXPECT_EQ(bindings, c.bindings) << c.sql;
    }
}

TEST(PredicateTest, UnknownKeyIsAnErrorAndRendersNothing) {
    std::string sql = "SELECT 1 WHERE ";
    std::vector<Value> bindings;
    const auto predicate = Predicate::equal("title", "a") && Predicate::equal("title\" OR 1", "b");
    const auto error =
        predicate.render(sql, bindings, [](std::string_view key) { return key == "title"; });
    ASSERT_TRUE(error);
    EXPECT_NE(error->description.find("title\" OR 1"), std::string::npos);
    EXPECT_EQ(sql, "SELECT 1 WHERE ");
    EXPECT_TRUE(bindings.empty());
}

TEST(PredicateTest, FoldingIgnoresCaseAndDiacritics) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"École", "ecole"},           {"ÉCOLE", "ecole"},       {"Straße", "strasse"},
        {"naïve CAFÉ", "naive cafe"}, {"Ångström", "angstrom"}, {"plain 123", "plain 123"},
    };
    for (const auto& [text, folded] : cases) {
        EXPECT_EQ(foldForSearch(text), folded) << text;
    }
}

class StoreTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return root_.path() / "notes.sqlite"; }
    std::shared_ptr<Store> open(std::shared_ptr<const TextCipher> cipher = markerCipher()) {
        return Store::open(file(), noteSchema(), StoreOptions{"test.store", std::move(cipher)});
    }

    testing::TempRoot root_;
};

TEST_F(StoreTest, NewFileAndItsJournalFilesAreOwnerOnlyInWalMode) {
    auto store = open();
    ASSERT_FALSE(store->openError());
    run(*store, [](Context& context) {
        Note row = note("a");
        context.insert(row);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(context.connection(), "PRAGMA journal_mode", -1, &statement,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
        sqlite3_finalize(statement);
    });
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(modeOf(file().string() + suffix), 0600u) << suffix;
    }
}

TEST_F(StoreTest, RowsRoundTripEveryColumnTypeThroughInsertUpdateAndRemove) {
    auto store = open();
    Note full = note("title", -7);
    full.done = true;
    full.due = kNoon + 250ms;
    full.secret = "hush";
    Note empty;
    const auto outcome = run(*store, [&](Context& context) {
        EXPECT_TRUE(context.insert(full));
        EXPECT_TRUE(context.insert(empty));
    });
    EXPECT_TRUE(outcome.hadChanges);
    EXPECT_FALSE(outcome.saveError);
    EXPECT_NE(full.objectID, 0);
    EXPECT_NE(full.objectID, empty.objectID);

    auto rows = fetchAll(*store);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].objectID, full.objectID);
    EXPECT_EQ(rows[0].title, "title");
    EXPECT_EQ(rows[0].count, -7);
    EXPECT_TRUE(rows[0].done);
    EXPECT_EQ(rows[0].due, kNoon + 250ms);
    EXPECT_EQ(rows[0].secret, "hush");
    EXPECT_EQ(rows[1].title, std::nullopt);
    EXPECT_EQ(rows[1].due, std::nullopt);
    EXPECT_EQ(rows[1].secret, std::nullopt);
    EXPECT_FALSE(rows[1].done);

    rows[0].title = "changed";
    rows[0].due.reset();
    run(*store, [&](Context& context) {
        EXPECT_TRUE(context.update(rows[0]));
        EXPECT_TRUE(context.remove(rows[1]));
    });
    rows = fetchAll(*store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "changed");
    EXPECT_EQ(rows[0].due, std::nullopt);
}

TEST_F(StoreTest, FetchFiltersSortsAndPages) {
    auto store = open();
    run(*store, [](Context& context) {
        for (auto row : {note("b", 2), note("x' OR '1'='1", 1), note("a", 2), note("c", 1)}) {
            context.insert(row);
        }
    });
    const auto byCountThenTitle = std::vector<SortDescriptor>{{"count", false}, {"title", true}};
    EXPECT_EQ(titles(fetchAll(*store, {Predicate::equal("title", "x' OR '1'='1"), {}, {}, {}})),
              std::vector<std::string>{"x' OR '1'='1"});
    EXPECT_EQ(titles(fetchAll(*store, {std::nullopt, byCountThenTitle, {}, {}})),
              (std::vector<std::string>{"a", "b", "c", "x' OR '1'='1"}));
    EXPECT_EQ(titles(fetchAll(*store, {std::nullopt, byCountThenTitle, 2, 1})),
              (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(titles(fetchAll(*store, {std::nullopt, byCountThenTitle, std::nullopt, 3})),
              (std::vector<std::string>{"x' OR '1'='1"}));
    // Rows that tie on every sort key come in insertion order.
    EXPECT_EQ(titles(fetchAll(*store, {Predicate::equal("count", 2), {{"count", true}}, {}, {}})),
              (std::vector<std::string>{"b", "a"}));

    run(*store, [](Context& context) {
        auto unknownSort = context.fetch<Note>({std::nullopt, {{"nope", true}}, {}, {}});
        ASSERT_FALSE(unknownSort);
        EXPECT_EQ(unknownSort.error().description, "Unknown sort key: nope");
        EXPECT_FALSE(context.fetch<Note>({Predicate::equal("secret", "hush"), {}, {}, {}}));
    });
}

TEST_F(StoreTest, FailedWriteRollsBackTheWholeTask) {
    auto store = open();
    const auto outcome = run(*store, [](Context& context) {
        Note first = note("kept?");
        EXPECT_TRUE(context.insert(first));
        Note second = note("second");
        second.secret = "!cannot be enciphered";
        EXPECT_FALSE(context.insert(second));
        Note third = note("after the failure");
        context.insert(third);
    });
    ASSERT_TRUE(outcome.saveError);
    EXPECT_EQ(outcome.saveError->description, "Cannot encipher Note.secret");
    EXPECT_TRUE(fetchAll(*store).empty());
}

TEST_F(StoreTest, WriteWithoutCipherFailsRatherThanStoringInTheClear) {
    auto store = open(nullptr);
    Note row = note("a");
    row.secret = "hush";
    const auto outcome = run(*store, [&](Context& context) { context.insert(row); });
    EXPECT_TRUE(outcome.saveError);
    EXPECT_TRUE(fetchAll(*store).empty());
}

TEST_F(StoreTest, UndecipherableTextReadsAsAbsent) {
    auto store = open();
    run(*store, [](Context& context) {
        ASSERT_EQ(sqlite3_exec(context.connection(),
                               "INSERT INTO Note (title, secret) VALUES ('t', 'not enciphered')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    });
    const auto rows = fetchAll(*store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].secret, std::nullopt);
}

TEST_F(StoreTest, VetoedCommitReportsTheErrorAndKeepsNothing) {
    auto store = open();
    static std::atomic<bool> vetoNext{false};
    const auto outcome = run(*store, [](Context& context) {
        sqlite3_commit_hook(
            context.connection(), [](void*) -> int { return vetoNext.exchange(false) ? 1 : 0; },
            nullptr);
        vetoNext = true;
        Note row = note("vetoed");
        context.insert(row);
    });
    EXPECT_TRUE(outcome.hadChanges);
    ASSERT_TRUE(outcome.saveError);
    EXPECT_EQ(outcome.saveError->code, SQLITE_CONSTRAINT_COMMITHOOK);
    EXPECT_TRUE(fetchAll(*store).empty());

    Note row = note("next");
    EXPECT_FALSE(run(*store, [&](Context& context) { context.insert(row); }).saveError);
    EXPECT_EQ(fetchAll(*store).size(), 1u);
}

TEST_F(StoreTest, OlderFileGainsMissingColumnsAndIndexesAndKeepsItsRows) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE Note (objectID INTEGER PRIMARY KEY AUTOINCREMENT, title "
                           "TEXT, count INTEGER NOT NULL DEFAULT 0);"
                           "INSERT INTO Note (title, count) VALUES ('old', 4);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);

    auto store = open();
    ASSERT_FALSE(store->openError());
    const auto rows = fetchAll(*store, {Predicate::equal("due", std::nullopt), {}, {}, {}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "old");
    EXPECT_EQ(rows[0].count, 4);
    EXPECT_FALSE(rows[0].done);
    run(*store, [](Context& context) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(context.connection(),
                                     "SELECT (SELECT user_version FROM pragma_user_version), "
                                     "(SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                                     "AND name = 'Note_due')",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
        EXPECT_EQ(sqlite3_column_int(statement, 1), 1);
        sqlite3_finalize(statement);
    });
}

// The titles' folded copies in row order, "<null>" where a row has none.
std::vector<std::string> foldedTitles(Store& store) {
    std::vector<std::string> copies;
    run(store, [&](Context& context) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(context.connection(),
                                     "SELECT coalesce(title_folded, '<null>') FROM Note "
                                     "ORDER BY objectID",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            copies.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    });
    return copies;
}

TEST_F(StoreTest, FoldedCopyIsFilledForOlderRowsKeptByWritesAndSearched) {
    {
        auto older = open();
        run(*older, [](Context& context) {
            for (auto row : {note("Café crème"), Note{}}) {
                context.insert(row);
            }
        });
    }
    const Schema folded{2, {tableDefinition<Note>({"due"}, {"title"})}};
    auto store = Store::open(file(), folded, StoreOptions{"test.store", markerCipher()});
    ASSERT_FALSE(store->openError());
    EXPECT_EQ(foldedTitles(*store), (std::vector<std::string>{"cafe creme", "<null>"}));

    Note renamed = note("École");
    run(*store, [&](Context& context) { context.insert(renamed); });
    renamed.title = "Zürich";
    run(*store, [&](Context& context) {
        context.update(renamed);
        // As a build without the copy writes into this file.
        sqlite3_exec(context.connection(), "INSERT INTO Note (title) VALUES ('NAÏVE')", nullptr,
                     nullptr, nullptr);
    });
    EXPECT_EQ(foldedTitles(*store),
              (std::vector<std::string>{"cafe creme", "<null>", "zurich", "<null>"}));

    const auto found = [&](const std::string& text) {
        return titles(fetchAll(*store, {Predicate::containsFolded("title", text), {}, {}, {}}));
    };
    EXPECT_EQ(found("CAFE"), std::vector<std::string>{"Café crème"});
    EXPECT_EQ(found("ecole"), std::vector<std::string>{});
    EXPECT_EQ(found("zurich"), std::vector<std::string>{"Zürich"});
    EXPECT_EQ(found("naive"), std::vector<std::string>{"NAÏVE"});
    EXPECT_FALSE(run(*store, [](Context& context) {
                     context.removeWhere<Note>(Predicate::containsFolded("title", "CRÈME"));
                 }).saveError);
    EXPECT_EQ(fetchAll(*store).size(), 3u);
}

TEST_F(StoreTest, FoldedCopyOfAColumnThatIsNoPlainTextIsAnOpenError) {
    for (const std::string column : {"secret", "count", "nope"}) {
        const Schema schema{1, {tableDefinition<Note>({}, {column})}};
        EXPECT_TRUE(
            Store::open(file(), schema, StoreOptions{"test.store", markerCipher()})->openError())
            << column;
    }
}

TEST_F(StoreTest, UnopenableFileGivesAStoreWhoseTasksCannotReadOrWrite) {
    root_.writeFile("not-a-folder", "");
    auto store = Store::open(root_.path() / "not-a-folder" / "notes.sqlite", noteSchema(), {});
    ASSERT_TRUE(store->openError());
    bool fetchFailed = false;
    const auto outcome = run(*store, [&](Context& context) {
        fetchFailed = !context.fetch<Note>({});
        Note row = note("a");
        EXPECT_FALSE(context.insert(row));
    });
    EXPECT_TRUE(fetchFailed);
    EXPECT_TRUE(outcome.saveError);
    EXPECT_FALSE(run(*store, [](Context&) {}).saveError);
}

TEST_F(StoreTest, CloseRunsQueuedTasksFirstAndLaterTasksCannotWrite) {
    auto store = open();
    std::atomic<int> completed{0};
    for (int i = 0; i < 20; ++i) {
        store->performBackgroundTask(
            [i](Context& context) {
                Note row = note("n" + std::to_string(i));
                context.insert(row);
            },
            [&completed](const TaskOutcome& outcome) {
                EXPECT_FALSE(outcome.saveError);
                ++completed;
            });
    }
    store->close();
    EXPECT_EQ(completed.load(), 20);
    Note row = note("late");
    EXPECT_TRUE(run(*store, [&](Context& context) { context.insert(row); }).saveError);

    auto reopened = open();
    EXPECT_EQ(fetchAll(*reopened).size(), 20u);
}

TEST_F(StoreTest, TasksFromEightThreadsAllCommit) {
    constexpr int kThreads = 8;
    constexpr int kTasksPerThread = 100;
    auto store = open();
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    std::promise<void> allDone;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasksPerThread; ++i) {
                store->performBackgroundTask(
                    [t, i](Context& context) {
                        Note row = note("t" + std::to_string(t) + "-" + std::to_string(i));
                        context.insert(row);
                    },
                    [&](const TaskOutcome& outcome) {
                        (outcome.saveError ? failed : succeeded)++;
                        if (succeeded + failed == kThreads * kTasksPerThread) {
                            allDone.set_value();
                        }
                    });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(allDone.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(fetchAll(*store).size(), static_cast<std::size_t>(kThreads * kTasksPerThread));
}

}  // namespace
}  // namespace corvane::store
