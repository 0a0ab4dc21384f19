#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/store/Predicate.h"
#include "platform/store/Store.h"

// The agent's one local database: "DataBase/CoreDataBase.sqlite" in the data folder, with the
// tables of DatabaseTables.h. Every read and write runs in a background task on the store's serial
// queue, one task at a time, each in one transaction: a task's changes are in the file once its
// completion reports true (they survive a killed process and a power loss), and none of them is
// when it reports false.
//
// Thread-safe: any member may be called from any thread. Completions run on the store's queue,
// never on the main thread; a completion or task must not wait for another task.
namespace corvane {

class EncryptionManager;

class CoreDataHelper {
  public:
    using Task = std::function<void(store::Context&)>;
    using Completion = std::function<void(bool)>;

    // `dataFolder` must exist when the store is first used. `storedDataCipher` enciphers the
    // password column; without one, writes of a password fail.
    explicit CoreDataHelper(std::filesystem::path dataFolder,
                            std::shared_ptr<const store::TextCipher> storedDataCipher = nullptr);
    // Waits for the tasks queued so far, then closes the file.
    ~CoreDataHelper();
    CoreDataHelper(const CoreDataHelper&) = delete;
    CoreDataHelper& operator=(const CoreDataHelper&) = delete;

    // The agent's instance, which the wiring sets before anything uses it; a use before that
    // stops the process.
    static CoreDataHelper& shared();
    // Makes `helper` what shared() gives. A replaced instance is kept for the process's life, as
    // the services built over it keep references to it.
    static void setShared(std::shared_ptr<CoreDataHelper> helper);

    // Opens the store on the first call (creating the folder and file when missing) and returns the
    // same store ever after. Stops the process when the data folder is not there.
    store::Store& persistentContainer();

    // Runs the task in its own transaction after the tasks queued before it. The completion gets
    // true when the task wrote nothing or its changes were committed, false when they were not
    // (a failed write or a failed commit), in which case none of them is kept.
    void performBackgroundTask(Task task, Completion completion = nullptr);

    // Empties the table in one background task; the completion gets false when the delete failed.
    template <store::Entity E>
    void deleteAllEntities(Completion completion = nullptr) {
        clearTable(
            std::string(E::entityName),
            [](store::Context& context) { return context.removeAll<E>(); }, std::move(completion));
    }

    // At termination: copies the write-ahead log into the main file. Nothing is lost when it fails.
    void saveContext();

  private:
    void clearTable(std::string entityName, std::function<bool(store::Context&)> clear,
                    Completion completion);
    std::shared_ptr<store::Store> buildContainer();

    const std::filesystem::path dataFolder_;
    const std::shared_ptr<const store::TextCipher> cipher_;
    std::once_flag built_;
    std::shared_ptr<store::Store> store_;  // set once under built_, then read-only
};

namespace detail {
void reportFetchFailure(const Error& error);
}

// Rows of E inside a background task, in the order of the sort descriptors; a limit or offset of
// none means no bound. A failed fetch prints "Failed to fetch entities: " + the error and returns
// the error, which callers that want only rows may take as no rows.
template <store::Entity E>
Result<std::vector<E>> fetchEntities(const std::optional<store::Predicate>& predicate,
                                     const std::optional<std::vector<store::SortDescriptor>>& sort,
                                     std::optional<int> fetchLimit, std::optional<int> fetchOffset,
                                     store::Context& context) {
    store::FetchRequest request{predicate, sort.value_or(std::vector<store::SortDescriptor>{}),
                                fetchLimit, fetchOffset};
    auto rows = context.fetch<E>(request);
    if (!rows) {
        detail::reportFetchFailure(rows.error());
    }
    return rows;
}

// The stored-data cipher as the store uses it: Base64 text of the enciphered bytes. `manager` must
// outlive the cipher.
std::shared_ptr<const store::TextCipher> makeStoredDataCipher(const EncryptionManager& manager);

}  // namespace corvane
