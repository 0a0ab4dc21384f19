#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/Entity.h"
#include "platform/store/Predicate.h"

struct sqlite3;

// One SQLite file (WAL mode) with its own serial queue. All work happens in background tasks that
// run one after another on that queue, each inside one transaction: a task's writes are committed
// together when it ends, or none of them is.
//
// Crash safety: a task whose commit returned is in the file and survives a killed process and a
// power loss (synchronous=FULL); a task that had not committed leaves no trace.
namespace corvane::store {

// A table of the schema: its columns, the columns that get an index, and the text columns whose
// folded text (foldForSearch) is kept beside them in a column of foldedColumnName, written with
// every insert and update, so that CONTAINS[cd] reads it instead of folding every row on every
// search. Enciphered columns cannot have a folded copy.
struct TableDefinition {
    TableInfo table;
    std::vector<std::string> indexedColumns;
    std::vector<std::string> foldedColumns;
};

template <Entity E>
TableDefinition tableDefinition(std::vector<std::string> indexedColumns = {},
                                std::vector<std::string> foldedColumns = {}) {
    return TableDefinition{tableInfo<E>(), std::move(indexedColumns), std::move(foldedColumns)};
}

// The tables a file must have. Versions only grow, and each one only adds tables, columns, indexes
// and folded copies; opening a file of a lower version (PRAGMA user_version) adds what it lacks,
// fills the folded copies its rows lack and keeps every row. A file of a higher version is opened
// as it is.
struct Schema {
    int version = 1;
    std::vector<TableDefinition> tables;
};

// Enciphers and deciphers the text of enciphered columns; nothing means failure. A write that
// cannot be enciphered fails (nothing is stored in the clear); a read that cannot be deciphered
// gives an absent value.
struct TextCipher {
    std::function<std::optional<std::string>(const std::string&)> encipher;
    std::function<std::optional<std::string>(const std::string&)> decipher;
};

struct FetchRequest {
    std::optional<Predicate> predicate;
    std::vector<SortDescriptor> sortDescriptors;
    std::optional<int> limit;
    std::optional<int> offset;
};

namespace detail {
class Connection;
}

// What a task works with. Valid only inside the task that received it, on the store's queue.
//
// A failed write is remembered: the task's transaction is then rolled back as a whole and the task
// reports that error, whatever the task did afterwards.
class Context {
  public:
    // Rows of E matching the request, in the sort order given; rows that tie on every sort key
    // come in insertion order. An error (unknown key, SQLite failure) is distinct from no rows.
    template <Entity E>
    Result<std::vector<E>> fetch(const FetchRequest& request) {
        std::vector<E> rows;
        auto error =
            select(tableInfo<E>(), request, [&](std::int64_t objectID, std::vector<Value>& values) {
                E row;
                row.objectID = objectID;
                detail::assignValues(row, values);
                rows.push_back(std::move(row));
            });
        if (error) {
            return *std::move(error);
        }
        return rows;
    }

    // Stores a new row and sets its objectID.
    template <Entity E>
    bool insert(E& row) {
        auto objectID = insertValues(tableInfo<E>(), detail::valuesOf(row));
        if (!objectID) {
            return false;
        }
        row.objectID = *objectID;
        return true;
    }

    // Writes every column of the row with its objectID. A row that is no longer there is no error.
    template <Entity E>
    bool update(const E& row) {
        return updateValues(tableInfo<E>(), row.objectID, detail::valuesOf(row));
    }

    // Deletes the row with its objectID. A row that is no longer there is no error.
    template <Entity E>
    bool remove(const E& row) {
        return removeRow(tableInfo<E>(), row.objectID);
    }

    // Deletes every row of the table in one statement.
    template <Entity E>
    bool removeAll() {
        return removeAllRows(tableInfo<E>());
    }

    // Deletes the rows matching the predicate in one statement.
    template <Entity E>
    bool removeWhere(const Predicate& predicate) {
        return removeMatching(tableInfo<E>(), predicate);
    }

    // The first failed write of this task, if any.
    const std::optional<Error>& writeError() const { return writeError_; }

    // The task's own SQLite connection, for statements the methods above do not cover; nullptr
    // when the file could not be opened. Writes made through it are committed with the task.
    sqlite3* connection() const;

  private:
    friend class Store;
    Context(detail::Connection* connection, std::optional<Error> unavailable)
        : connection_(connection), unavailable_(std::move(unavailable)) {}

    using RowSink = std::function<void(std::int64_t objectID, std::vector<Value>& values)>;
    std::optional<Error> select(const TableInfo& table, const FetchRequest& request,
                                const RowSink& sink);
    std::optional<std::int64_t> insertValues(const TableInfo& table, std::vector<Value> values);
    bool updateValues(const TableInfo& table, std::int64_t objectID, std::vector<Value> values);
    bool removeRow(const TableInfo& table, std::int64_t objectID);
    bool removeAllRows(const TableInfo& table);
    bool removeMatching(const TableInfo& table, const Predicate& predicate);
    bool recordWriteFailure(Error error);

    detail::Connection* connection_;
    std::optional<Error> unavailable_;  // why the task has no usable connection
    std::optional<Error> writeError_;
};

// How a task ended: whether it wrote anything, and the error that undid it, if one did.
struct TaskOutcome {
    bool hadChanges = false;
    std::optional<Error> saveError;
};

struct StoreOptions {
    std::string queueLabel = "com.corvane.store";
    // Needed by tables with enciphered columns; without it their writes fail.
    std::shared_ptr<const TextCipher> cipher;
};

// Thread-safe: every member may be called from any thread. The connection is touched only on the
// store's serial queue (and by open() before the store is shared).
class Store : public std::enable_shared_from_this<Store> {
  public:
    using Task = std::function<void(Context&)>;
    using Completion = std::function<void(const TaskOutcome&)>;

    // Opens the file, creating it (mode 0600) when missing, in WAL mode, and brings its tables up
    // to the schema. Never fails as such: a file that cannot be opened gives a store whose
    // openError() says why and whose tasks cannot read or write.
    static std::shared_ptr<Store> open(const std::filesystem::path& file, const Schema& schema,
                                       StoreOptions options);

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::optional<Error>& openError() const { return openError_; }
    const std::filesystem::path& file() const { return file_; }

    // Queues the task; it runs after every task queued before it, inside one transaction that is
    // committed when it ends (rolled back after a failed write). The completion, if any, then runs
    // on the store's queue, never on the main thread. Neither may wait for another task.
    void performBackgroundTask(Task task, Completion completion = nullptr);

    // Waits for the tasks queued so far, then copies the write-ahead log into the main file.
    std::optional<Error> checkpoint();

    // Waits for the tasks queued so far and closes the file; later tasks cannot read or write.
    // Called from one of the store's own tasks or completions, it closes once that task ends.
    void close();

  private:
    Store(std::filesystem::path file, StoreOptions options);
    void runTask(const Task& task, const Completion& completion);

    const std::filesystem::path file_;
    const StoreOptions options_;
    const std::shared_ptr<DispatchQueue> queue_;
    std::optional<Error> openError_;                  // set by open(), then read-only
    std::unique_ptr<detail::Connection> connection_;  // used on queue_ only once shared
    std::atomic<std::thread::id> runningThread_;      // the thread running a task, if any
    bool closeRequested_ = false;                     // used on queue_ only
};

}  // namespace corvane::store
