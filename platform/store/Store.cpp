#include "platform/store/Store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "platform/store/StoreLimits.h"

namespace corvane::store {

namespace {

constexpr const char* kErrorDomain = "SQLite";
constexpr const char* kFoldFunction = "corvane_fold";

// Kinds of statement text kept per table.
constexpr int kInsertSql = 0;
constexpr int kUpdateSql = 1;
constexpr int kSelectSql = 2;

const std::string kBegin = "BEGIN";
const std::string kCommit = "COMMIT";
const std::string kRollback = "ROLLBACK";

Error sqliteError(const SQLite::Exception& exception) {
    return Error{kErrorDomain, exception.getExtendedErrorCode(), exception.what()};
}

Error storeError(std::string description) {
    return Error{"Store", 0, std::move(description)};
}

void appendQuoted(std::string& sql, std::string_view name) {
    sql += '"';
    sql += name;
    sql += '"';
}

std::string columnDefinition(const ColumnInfo& column) {
    std::string sql;
    appendQuoted(sql, column.name);
    switch (column.type) {
        case ColumnType::text:
            sql += " TEXT";
            break;
        case ColumnType::date:
            sql += " REAL";
            break;
        case ColumnType::integer:
        case ColumnType::boolean:
            sql += " INTEGER NOT NULL DEFAULT 0";
            break;
    }
    return sql;
}

void foldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const int length = sqlite3_value_bytes(arguments[0]);
    const std::string folded =
        foldForSearch(std::string_view(text, static_cast<std::size_t>(length)));
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void bindValue(SQLite::Statement& statement, int index, const Value& value) {
    std::visit(
        [&](const auto& held) {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::monostate>) {
                statement.bind(index);
            } else if constexpr (std::is_same_v<Held, std::string>) {
                statement.bindNoCopy(index, held);
            } else {
                statement.bind(index, held);
            }
        },
        value);
}

Value readValue(const SQLite::Statement& statement, int index) {
    const SQLite::Column column = statement.getColumn(index);
    switch (column.getType()) {
        case SQLITE_INTEGER:
            return Value(static_cast<std::int64_t>(column.getInt64()));
        case SQLITE_FLOAT:
            return Value(column.getDouble());
        case SQLITE_TEXT:
        case SQLITE_BLOB:
            return Value(std::string(static_cast<const char*>(column.getBlob()),
                                     static_cast<std::size_t>(column.getBytes())));
        default:
            return Value();
    }
}

// Creates the file with owner-only access before SQLite does, so that it and the journal files
// SQLite derives from it never exist with wider rights.
std::optional<Error> createOwnerOnlyFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        return Error{
            "POSIX", code,
            "Cannot create " + file.string() + ": " + std::generic_category().message(code)};
    }
    ::close(fd);
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> TableInfo::indexOf(std::string_view column) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == column) {
            return i;
        }
    }
    return std::nullopt;
}

namespace detail {

// One open file with its prepared statements. Used by one thread at a time.
class Connection {
  public:
    Connection(const std::filesystem::path& file, std::shared_ptr<const TextCipher> cipher)
        : database_(file.string(),
                    SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX),
          cipher_(std::move(cipher)) {
        database_.setBusyTimeout(static_cast<int>(store_limits::kBusyTimeout.count()));
        const std::string mode = database_.execAndGet("PRAGMA journal_mode=WAL").getString();
        if (mode != "wal") {
            throw SQLite::Exception("Cannot switch the file to WAL mode (" + mode + ")");
        }
        database_.exec("PRAGMA synchronous=FULL");
        database_.createFunction(kFoldFunction, 1, true, nullptr, foldFunction, nullptr, nullptr,
                                 nullptr);
    }

    sqlite3* handle() const { return database_.getHandle(); }
    SQLite::Database& database() { return database_; }
    const TextCipher* cipher() const { return cipher_.get(); }

    // A reset statement for the text, prepared once and kept.
    SQLite::Statement& statement(const std::string& sql) {
        auto found = statements_.find(sql);
        if (found != statements_.end()) {
            return *found->second;
        }
        if (statements_.size() >= store_limits::kStatementCacheSize) {
            statements_.clear();
        }
        auto prepared = std::make_unique<SQLite::Statement>(database_, sql);
        return *statements_.emplace(sql, std::move(prepared)).first->second;
    }

    // Runs a cached statement that returns no rows (BEGIN, COMMIT, ROLLBACK); the error, if any.
    std::optional<Error> control(const std::string& sql) {
        try {
            SQLite::Statement& prepared = statement(sql);
            const int result = prepared.tryExecuteStep();
            std::optional<Error> error;
            if (result != SQLITE_DONE) {
                error = Error{kErrorDomain, sqlite3_extended_errcode(handle()),
                              sqlite3_errmsg(handle())};
            }
            prepared.tryReset();
            return error;
        } catch (const SQLite::Exception& exception) {
            return sqliteError(exception);
        }
    }

    // The statement text of one kind for a table, built once.
    template <typename Build>
    const std::string& sqlFor(const TableInfo& table, int kind, Build build) {
        auto& text = tableSql_[{&table, kind}];
        if (text.empty()) {
            text = build();
        }
        return text;
    }

    void migrate(const Schema& schema) {
        keepFoldedCopies(schema);
        const int version = database_.execAndGet("PRAGMA user_version").getInt();
        if (version >= schema.version) {
            return;
        }
        SQLite::Statement begin(database_, "BEGIN IMMEDIATE");
        begin.exec();
        try {
            for (const auto& definition : schema.tables) {
                addMissing(definition);
            }
            database_.exec("PRAGMA user_version=" + std::to_string(schema.version));
            database_.exec("COMMIT");
        } catch (...) {
            database_.tryExec("ROLLBACK");
            throw;
        }
    }

    // The positions of the table's columns that have a folded copy.
    const std::vector<std::size_t>& foldedColumns(const TableInfo& table) const {
        static const std::vector<std::size_t> kNone;
        const auto found = folded_.find(table.name);
        return found == folded_.end() ? kNone : found->second;
    }

    bool hasFoldedCopy(const TableInfo& table, std::string_view column) const {
        const auto index = table.indexOf(column);
        const auto& folded = foldedColumns(table);
        return index && std::find(folded.begin(), folded.end(), *index) != folded.end();
    }

  private:
    void keepFoldedCopies(const Schema& schema) {
        for (const auto& definition : schema.tables) {
            const TableInfo& table = definition.table;
            for (const auto& column : definition.foldedColumns) {
                const auto index = table.indexOf(column);
                if (!index || table.columns[*index].type != ColumnType::text ||
                    table.columns[*index].enciphered) {
                    throw SQLite::Exception("No folded copy can be kept of " + table.name + "." +
                                            column);
                }
                folded_[table.name].push_back(*index);
            }
        }
    }

    void addMissing(const TableDefinition& definition) {
        const TableInfo& table = definition.table;
        std::string create = "CREATE TABLE IF NOT EXISTS ";
        appendQuoted(create, table.name);
        create += " (\"objectID\" INTEGER PRIMARY KEY AUTOINCREMENT";
        for (const auto& column : table.columns) {
            create += ", " + columnDefinition(column);
        }
        create += ')';
        database_.exec(create);

        std::vector<std::string> present;
        SQLite::Statement info(database_, "SELECT name FROM pragma_table_info(?)");
        info.bind(1, table.name);
        while (info.executeStep()) {
            present.push_back(info.getColumn(0).getString());
        }
        const auto addIfMissing = [&](const std::string& name, const std::string& definition) {
            if (std::find(present.begin(), present.end(), name) == present.end()) {
                std::string alter = "ALTER TABLE ";
                appendQuoted(alter, table.name);
                alter += " ADD COLUMN " + definition;
                database_.exec(alter);
            }
        };
        for (const auto& column : table.columns) {
            addIfMissing(column.name, columnDefinition(column));
        }
        for (const auto& column : definition.foldedColumns) {
            const std::string copy = foldedColumnName(column);
            std::string quotedCopy;
            appendQuoted(quotedCopy, copy);
            addIfMissing(copy, quotedCopy + " TEXT");
            std::string fill = "UPDATE ";
            appendQuoted(fill, table.name);
            fill += " SET " + quotedCopy + " = " + kFoldFunction + "(";
            appendQuoted(fill, column);
            fill += ") WHERE " + quotedCopy + " IS NULL AND ";
            appendQuoted(fill, column);
            fill += " IS NOT NULL";
            database_.exec(fill);
        }
        for (const auto& column : definition.indexedColumns) {
            std::string index = "CREATE INDEX IF NOT EXISTS ";
            appendQuoted(index, table.name + "_" + column);
            index += " ON ";
            appendQuoted(index, table.name);
            index += " (";
            appendQuoted(index, column);
            index += ')';
            database_.exec(index);
        }
    }

    struct TableSqlKeyHash {
        std::size_t operator()(const std::pair<const TableInfo*, int>& key) const {
            return std::hash<const void*>()(key.first) * 31 + static_cast<std::size_t>(key.second);
        }
    };

    SQLite::Database database_;
    std::shared_ptr<const TextCipher> cipher_;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
    std::unordered_map<std::pair<const TableInfo*, int>, std::string, TableSqlKeyHash> tableSql_;
    std::unordered_map<std::string, std::vector<std::size_t>> folded_;  // by table name
};

}  // namespace detail

namespace {

// Resets the statement however the step ended, so that it holds no lock and no stale bindings.
class StatementUse {
  public:
    explicit StatementUse(SQLite::Statement& statement) : statement_(statement) {}
    ~StatementUse() {
        statement_.tryReset();
        try {
            statement_.clearBindings();
        } catch (const SQLite::Exception&) {
            // sqlite3_clear_bindings reports no failure; nothing to undo.
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

  private:
    SQLite::Statement& statement_;
};

}  // namespace

sqlite3* Context::connection() const {
    return connection_ ? connection_->handle() : nullptr;
}

bool Context::recordWriteFailure(Error error) {
    if (!writeError_) {
        writeError_ = std::move(error);
    }
    return false;
}

std::optional<Error> Context::select(const TableInfo& table, const FetchRequest& request,
                                     const RowSink& sink) {
    if (!connection_) {
        return unavailable_.value_or(storeError("The store is not open"));
    }
    const auto isFilterable = [&](std::string_view key) {
        if (key == "objectID") {
            return true;
        }
        const auto index = table.indexOf(key);
        return index && !table.columns[*index].enciphered;
    };

    std::string sql = connection_->sqlFor(table, kSelectSql, [&] {
        std::string text = "SELECT \"objectID\"";
        for (const auto& column : table.columns) {
            text += ", ";
            appendQuoted(text, column.name);
        }
        text += " FROM ";
        appendQuoted(text, table.name);
        return text;
    });
    std::vector<Value> bindings;
    if (request.predicate) {
        sql += " WHERE ";
        const auto hasFoldedCopy = [&](std::string_view key) {
            return connection_->hasFoldedCopy(table, key);
        };
        if (auto error = request.predicate->render(sql, bindings, isFilterable, hasFoldedCopy)) {
            return error;
        }
    }
    sql += " ORDER BY ";
    for (const auto& sort : request.sortDescriptors) {
        if (!isFilterable(sort.key)) {
            return storeError("Unknown sort key: " + sort.key);
        }
        appendQuoted(sql, sort.key);
        sql += sort.ascending ? " ASC, " : " DESC, ";
    }
    sql += "\"objectID\"";
    if (request.limit || request.offset) {
        sql += " LIMIT ? OFFSET ?";
        bindings.emplace_back(std::int64_t{request.limit ? *request.limit : -1});
        bindings.emplace_back(std::int64_t{request.offset ? *request.offset : 0});
    }

    const TextCipher* cipher = connection_->cipher();
    try {
        SQLite::Statement& statement = connection_->statement(sql);
        StatementUse use(statement);
        for (std::size_t i = 0; i < bindings.size(); ++i) {
            bindValue(statement, static_cast<int>(i + 1), bindings[i]);
        }
        std::vector<Value> values(table.columns.size());
        while (statement.executeStep()) {
            const std::int64_t objectID = statement.getColumn(0).getInt64();
            for (std::size_t i = 0; i < table.columns.size(); ++i) {
                values[i] = readValue(statement, static_cast<int>(i + 1));
                auto* text = std::get_if<std::string>(&values[i]);
                if (table.columns[i].enciphered && text) {
                    auto plain = cipher ? cipher->decipher(*text) : std::nullopt;
                    values[i] = plain ? Value(std::move(*plain)) : Value();
                }
            }
            sink(objectID, values);
        }
    } catch (const SQLite::Exception& exception) {
        return sqliteError(exception);
    }
    return std::nullopt;
}

namespace {

// Replaces the text of enciphered columns by its cipher text; an error when one cannot be.
std::optional<Error> encipherColumns(const TableInfo& table, const TextCipher* cipher,
                                     std::vector<Value>& values) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        auto* text = std::get_if<std::string>(&values[i]);
        if (!table.columns[i].enciphered || !text) {
            continue;
        }
        auto enciphered = cipher ? cipher->encipher(*text) : std::nullopt;
        if (!enciphered) {
            return storeError("Cannot encipher " + table.name + "." + table.columns[i].name);
        }
        values[i] = std::move(*enciphered);
    }
    return std::nullopt;
}

// Appends to a row's values, which hold its columns in order, the folded text of each column
// that keeps a folded copy (NULL for an absent text).
void appendFoldedCopies(const std::vector<std::size_t>& folded, std::vector<Value>& values) {
    for (const std::size_t index : folded) {
        const auto* text = std::get_if<std::string>(&values[index]);
        values.push_back(text ? Value(foldForSearch(*text)) : Value());
    }
}

// The columns an insert or update writes, in the order of its values: the table's, then the
// folded copies.
std::vector<std::string> writtenColumns(const TableInfo& table,
                                        const std::vector<std::size_t>& folded) {
    std::vector<std::string> names;
    for (const auto& column : table.columns) {
        names.push_back(column.name);
    }
    for (const std::size_t index : folded) {
        names.push_back(foldedColumnName(table.columns[index].name));
    }
    return names;
}

template <typename Body>
bool runWrite(detail::Connection* connection, const std::optional<Error>& unavailable,
              const std::function<bool(Error)>& fail, Body body) {
    if (!connection) {
        return fail(unavailable.value_or(storeError("The store is not open")));
    }
    try {
        body();
    } catch (const SQLite::Exception& exception) {
        return fail(sqliteError(exception));
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> Context::insertValues(const TableInfo& table,
                                                  std::vector<Value> values) {
    const auto fail = [this](Error error) { return recordWriteFailure(std::move(error)); };
    if (connection_) {
        appendFoldedCopies(connection_->foldedColumns(table), values);
        if (auto error = encipherColumns(table, connection_->cipher(), values)) {
            fail(*std::move(error));
            return std::nullopt;
        }
    }
    std::int64_t objectID = 0;
    const bool written = runWrite(connection_, unavailable_, fail, [&] {
        const std::string& sql = connection_->sqlFor(table, kInsertSql, [&] {
            std::string text = "INSERT INTO ";
            appendQuoted(text, table.name);
            text += " (";
            std::string placeholders;
            const auto names = writtenColumns(table, connection_->foldedColumns(table));
            for (std::size_t i = 0; i < names.size(); ++i) {
                text += i == 0 ? "" : ", ";
                appendQuoted(text, names[i]);
                placeholders += i == 0 ? "?" : ", ?";
            }
            return text + ") VALUES (" + placeholders + ")";
        });
        SQLite::Statement& statement = connection_->statement(sql);
        StatementUse use(statement);
        for (std::size_t i = 0; i < values.size(); ++i) {
            bindValue(statement, static_cast<int>(i + 1), values[i]);
        }
        statement.exec();
        objectID = sqlite3_last_insert_rowid(connection_->handle());
    });
    if (!written) {
        return std::nullopt;
    }
    return objectID;
}

bool Context::updateValues(const TableInfo& table, std::int64_t objectID,
                           std::vector<Value> values) {
    const auto fail = [this](Error error) { return recordWriteFailure(std::move(error)); };
    if (connection_) {
        appendFoldedCopies(connection_->foldedColumns(table), values);
        if (auto error = encipherColumns(table, connection_->cipher(), values)) {
            return fail(*std::move(error));
        }
    }
    return runWrite(connection_, unavailable_, fail, [&] {
        const std::string& sql = connection_->sqlFor(table, kUpdateSql, [&] {
            std::string text = "UPDATE ";
            appendQuoted(text, table.name);
            text += " SET ";
            const auto names = writtenColumns(table, connection_->foldedColumns(table));
            for (std::size_t i = 0; i < names.size(); ++i) {
                text += i == 0 ? "" : ", ";
                appendQuoted(text, names[i]);
                text += " = ?";
            }
            return text + " WHERE \"objectID\" = ?";
        });
        SQLite::Statement& statement = connection_->statement(sql);
        StatementUse use(statement);
        for (std::size_t i = 0; i < values.size(); ++i) {
            bindValue(statement, static_cast<int>(i + 1), values[i]);
        }
        statement.bind(static_cast<int>(values.size() + 1), static_cast<int64_t>(objectID));
        statement.exec();
    });
}

bool Context::removeRow(const TableInfo& table, std::int64_t objectID) {
    const auto fail = [this](Error error) { return recordWriteFailure(std::move(error)); };
    return runWrite(connection_, unavailable_, fail, [&] {
        std::string sql = "DELETE FROM ";
        appendQuoted(sql, table.name);
        sql += " WHERE \"objectID\" = ?";
        SQLite::Statement& statement = connection_->statement(sql);
        StatementUse use(statement);
        statement.bind(1, static_cast<int64_t>(objectID));
        statement.exec();
    });
}

bool Context::removeAllRows(const TableInfo& table) {
    const auto fail = [this](Error error) { return recordWriteFailure(std::move(error)); };
    return runWrite(connection_, unavailable_, fail, [&] {
        std::string sql = "DELETE FROM ";
        appendQuoted(sql, table.name);
        connection_->database().exec(sql);
    });
}

bool Context::removeMatching(const TableInfo& table, const Predicate& predicate) {
    const auto fail = [this](Error error) { return recordWriteFailure(std::move(error)); };
    std::string sql = "DELETE FROM ";
    appendQuoted(sql, table.name);
    sql += " WHERE ";
    std::vector<Value> bindings;
    const auto isFilterable = [&](std::string_view key) {
        const auto index = table.indexOf(key);
        return key == "objectID" || (index && !table.columns[*index].enciphered);
    };
    const auto hasFoldedCopy = [&](std::string_view key) {
        return connection_ != nullptr && connection_->hasFoldedCopy(table, key);
    };
    if (auto error = predicate.render(sql, bindings, isFilterable, hasFoldedCopy)) {
        return fail(*std::move(error));
    }
    return runWrite(connection_, unavailable_, fail, [&] {
        SQLite::Statement& statement = connection_->statement(sql);
        StatementUse use(statement);
        for (std::size_t i = 0; i < bindings.size(); ++i) {
            bindValue(statement, static_cast<int>(i + 1), bindings[i]);
        }
        statement.exec();
    });
}

Store::Store(std::filesystem::path file, StoreOptions options)
    : file_(std::move(file)),
      options_(std::move(options)),
      queue_(DispatchQueue::serial(options_.queueLabel)) {}

Store::~Store() = default;

std::shared_ptr<Store> Store::open(const std::filesystem::path& file, const Schema& schema,
                                   StoreOptions options) {
    std::shared_ptr<Store> store(new Store(file, std::move(options)));
    if (auto error = createOwnerOnlyFile(file)) {
        store->openError_ = std::move(error);
        return store;
    }
    try {
        auto connection = std::make_unique<detail::Connection>(file, store->options_.cipher);
        connection->migrate(schema);
        store->connection_ = std::move(connection);
    } catch (const SQLite::Exception& exception) {
        store->openError_ = sqliteError(exception);
    }
    return store;
}

void Store::performBackgroundTask(Task task, Completion completion) {
    queue_->async([self = shared_from_this(), task = std::move(task),
                   completion = std::move(completion)] { self->runTask(task, completion); });
}

void Store::runTask(const Task& task, const Completion& completion) {
    runningThread_ = std::this_thread::get_id();
    TaskOutcome outcome;
    if (!connection_) {
        Context context(nullptr, openError_ ? openError_ : storeError("The store is closed"));
        task(context);
        outcome.hadChanges = context.writeError().has_value();
        outcome.saveError = context.writeError();
    } else {
        sqlite3* handle = connection_->handle();
        // Deferred: a task that only reads never takes the write lock.
        const std::optional<Error> beginError = connection_->control(kBegin);
        const auto changesBefore = sqlite3_total_changes64(handle);
        Context context(beginError ? nullptr : connection_.get(), beginError);
        try {
            task(context);
        } catch (const std::exception& exception) {
            context.recordWriteFailure(storeError(std::string("Task failed: ") + exception.what()));
        }
        outcome.hadChanges =
            sqlite3_total_changes64(handle) != changesBefore || context.writeError().has_value();
        if (beginError) {
            outcome.saveError = context.writeError();
        } else if (context.writeError()) {
            outcome.saveError = context.writeError();
            connection_->control(kRollback);
        } else {
            outcome.saveError = connection_->control(kCommit);
            if (outcome.saveError && !sqlite3_get_autocommit(handle)) {
                connection_->control(kRollback);
            }
        }
    }
    if (completion) {
        completion(outcome);
    }
    runningThread_ = std::thread::id();
    if (closeRequested_) {
        connection_.reset();
    }
}

std::optional<Error> Store::checkpoint() {
    std::optional<Error> error;
    queue_->sync([&] {
        if (!connection_) {
            error = openError_ ? openError_ : storeError("The store is closed");
            return;
        }
        sqlite3* handle = connection_->handle();
        if (sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                      nullptr) != SQLITE_OK) {
            error = Error{kErrorDomain, sqlite3_extended_errcode(handle), sqlite3_errmsg(handle)};
        }
    });
    return error;
}

void Store::close() {
    if (runningThread_.load() == std::this_thread::get_id()) {
        closeRequested_ = true;
        return;
    }
    queue_->sync([this] { connection_.reset(); });
}

}  // namespace corvane::store
