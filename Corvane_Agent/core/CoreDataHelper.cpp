#include "Corvane_Agent/core/CoreDataHelper.h"

#include <cstdlib>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/base/SharedInstance.h"
#include "platform/syslog/SystemLog.h"

namespace corvane {

namespace {

constexpr const char* kDatabaseFolderName = "DataBase";
constexpr const char* kStoreFileName = "CoreDataBase.sqlite";
constexpr const char* kQueueLabel = "com.corvane.coredata";

// Only root may read or change the jobs and scripts kept here.
constexpr auto kDatabaseFolderPermissions = std::filesystem::perms::owner_all;
constexpr auto kDatabaseFilePermissions =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

std::string describeUserInfo(const Error& error) {
    return "{domain = " + error.domain + "; code = " + std::to_string(error.code) + "}";
}

[[noreturn]] void stopProcess(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

namespace detail {

void reportFetchFailure(const Error& error) {
    std::printf("Failed to fetch entities: %s\n", error.description.c_str());
    std::fflush(stdout);
}

}  // namespace detail

CoreDataHelper::CoreDataHelper(std::filesystem::path dataFolder,
                               std::shared_ptr<const store::TextCipher> storedDataCipher)
    : dataFolder_(std::move(dataFolder)), cipher_(std::move(storedDataCipher)) {}

CoreDataHelper::~CoreDataHelper() {
    if (store_) {
        store_->close();
    }
}

namespace {
// Never destroyed: stores still deliver while the process exits.
SharedInstance<CoreDataHelper, ReplacedInstance::kept>& sharedHelpers() {
    static auto* holder =
        new SharedInstance<CoreDataHelper, ReplacedInstance::kept>("CoreDataHelper::shared()");
    return *holder;
}
}  // namespace

CoreDataHelper& CoreDataHelper::shared() {
    return *sharedHelpers().get();
}

void CoreDataHelper::setShared(std::shared_ptr<CoreDataHelper> helper) {
    sharedHelpers().set(std::move(helper));
}

store::Store& CoreDataHelper::persistentContainer() {
    std::call_once(built_, [this] { store_ = buildContainer(); });
    return *store_;
}

std::shared_ptr<store::Store> CoreDataHelper::buildContainer() {
    std::error_code error;
    if (!std::filesystem::is_directory(dataFolder_, error)) {
        systemlog::error("Corvane Vorn directory not found.");
        LOG_INFO("e__1 Couldn't obtain service directory path");
        stopProcess("e__1 Couldn't obtain service directory path");
    }

    const auto folder = dataFolder_ / kDatabaseFolderName;
    error.clear();
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        std::filesystem::create_directory(folder, error);
    }
    if (!error) {
        std::filesystem::permissions(folder, kDatabaseFolderPermissions,
                                     std::filesystem::perm_options::replace, error);
    }
    if (error) {
        const std::string line =
            "e__2 Error in creating or setting permissions for dbFileDirectory folder: " +
            error.message();
        LOG_INFO(line);
        systemlog::error(line);
    }

    const auto file = folder / kStoreFileName;
    LOG_INFO(file.string());
    auto store =
        store::Store::open(file, coreDataSchema(), store::StoreOptions{kQueueLabel, cipher_});
    if (const auto& openError = store->openError()) {
        const std::string line =
            "e__3 Unresolved error " + openError->description + ", " + describeUserInfo(*openError);
        systemlog::error(line);
        LOG_INFO(line);
    }

    // The store creates its files owner-only; this also narrows files left by an older install.
    error.clear();
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::filesystem::permissions(entry->path(), kDatabaseFilePermissions,
                                     std::filesystem::perm_options::replace, error);
    }
    if (error) {
        LOG_INFO("e__4 Error: " + error.message());
    }
    return store;
}

void CoreDataHelper::performBackgroundTask(Task task, Completion completion) {
    persistentContainer().performBackgroundTask(
        std::move(task), [completion = std::move(completion)](const store::TaskOutcome& outcome) {
            if (outcome.hadChanges) {
                LOG_INFO("CoreDataHelper performBackgroundTask: saving background task context");
            }
            if (outcome.saveError) {
                LOG_INFO("Erro performBackgroundTask: " + outcome.saveError->description);
            }
            if (completion) {
                completion(!outcome.saveError);
            }
        });
}

void CoreDataHelper::clearTable(std::string entityName, std::function<bool(store::Context&)> clear,
                                Completion completion) {
    performBackgroundTask(
        [entityName, clear = std::move(clear)](store::Context& context) {
            if (clear(context)) {
                LOG_INFO("Successfully cleared all records from " + entityName);
            } else {
                const Error& error = *context.writeError();
                LOG_INFO("Failed to clear database for " + entityName + ": " + error.description +
                         ", " + describeUserInfo(error));
            }
        },
        [entityName, completion = std::move(completion)](bool success) {
            LOG_INFO("Background task to clear table " + entityName +
                     (success ? " completed successfully." : " failed."));
            if (completion) {
                completion(success);
            }
        });
}

void CoreDataHelper::saveContext() {
    if (auto error = persistentContainer().checkpoint()) {
        LOG_INFO("Unresolved error " + error->description + ", " + describeUserInfo(*error));
    }
}

std::shared_ptr<const store::TextCipher> makeStoredDataCipher(const EncryptionManager& manager) {
    auto cipher = std::make_shared<store::TextCipher>();
    cipher->encipher = [&manager](const std::string& text) {
        return manager.encryptToBase64(text);
    };
    cipher->decipher = [&manager](const std::string& text) {
        return manager.decryptFromBase64(text);
    };
    return cipher;
}

}  // namespace corvane
