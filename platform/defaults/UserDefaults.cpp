#include "platform/defaults/UserDefaults.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/defaults/AtomicFile.h"
#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/FolderWatcher.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "platform/syslog/SystemLog.h"

namespace corvane {

namespace {

std::filesystem::path domainPath(std::string_view folder, const std::string& domain) {
    return paths::resolve(std::string(folder) + "/" + domain + ".plist");
}

// One registered observer. Calls run with no lock held; removal waits for calls under way on
// other threads, so that what the observer captured may be freed once removeObserver() returns.
class ObserverEntry {
  public:
    explicit ObserverEntry(UserDefaults::Observer observer) : callback_(std::move(observer)) {}

    void call(const std::string& domain) {
        {
            std::lock_guard lock(mutex_);
            if (removed_) {
                return;
            }
            ++active_;
        }
        callsOnThisThread().push_back(this);
        callback_(domain);
        callsOnThisThread().pop_back();
        std::lock_guard lock(mutex_);
        --active_;
        idle_.notify_all();
    }

    // Returns once no call is under way on another thread; a call on this thread (an observer
    // removing itself) is not waited for.
    void remove() {
        const auto& own = callsOnThisThread();
        const auto mine = static_cast<int>(std::count(own.begin(), own.end(), this));
        std::unique_lock lock(mutex_);
        removed_ = true;
        idle_.wait(lock, [&] { return active_ == mine; });
    }

  private:
    static std::vector<const ObserverEntry*>& callsOnThisThread() {
        thread_local std::vector<const ObserverEntry*> calls;
        return calls;
    }

    const UserDefaults::Observer callback_;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool removed_ = false;  // guarded by mutex_
    int active_ = 0;        // calls under way; guarded by mutex_
};

}  // namespace

class UserDefaults::Impl {
  public:
    // What a set() or remove() did: `stored` as UserDefaults documents it, `changed` when a value
    // differs from before, which is what observers are told of.
    struct Outcome {
        bool stored = false;
        bool changed = false;
    };

    Impl(std::string domain, std::filesystem::path domainFile, std::filesystem::path managedFile)
        : domain(std::move(domain)),
          domainFile(std::move(domainFile)),
          managedFile(std::move(managedFile)) {}

    ~Impl() { watcher_.reset(); }

    std::optional<PlistValue> object(const std::string& key) {
        std::lock_guard lock(mutex_);
        refreshLocked(false);
        if (const auto managed = managed_.find(key); managed != managed_.end()) {
            return managed->second;
        }
        if (const auto own = values_.find(key); own != values_.end()) {
            return own->second;
        }
        return std::nullopt;
    }

    PlistDictionary dictionaryRepresentation() {
        std::lock_guard lock(mutex_);
        refreshLocked(false);
        PlistDictionary merged = values_;
        for (const auto& [key, value] : managed_) {
            merged.insert_or_assign(key, value);
        }
        return merged;
    }

    bool isManaged(const std::string& key) {
        std::lock_guard lock(mutex_);
        refreshLocked(false);
        return managed_.contains(key);
    }

    Outcome change(const std::string& key, std::optional<PlistValue> value) {
        std::lock_guard lock(mutex_);
        refreshLocked(false);
        if (managed_.contains(key)) {
            return {};
        }
        const auto current = values_.find(key);
        const bool changed = value ? current == values_.end() || !(current->second == *value)
                                   : current != values_.end();
        if (!changed && pending_.empty()) {
            return {true, false};
        }
        if (value) {
            values_.insert_or_assign(key, *value);
        } else {
            values_.erase(key);
        }
        pending_.insert_or_assign(key, std::move(value));
        return {writeLocked(), changed};
    }

    bool synchronize() {
        std::lock_guard lock(mutex_);
        refreshLocked(true);
        if (!pending_.empty()) {
            writeLocked();
        }
        return domainReadable_ && pending_.empty();
    }

    ObserverToken addObserver(Observer observer) {
        std::lock_guard lock(observersMutex_);
        const ObserverToken token = nextToken_++;
        observers_.emplace(token, std::make_shared<ObserverEntry>(std::move(observer)));
        if (!watcher_) {
            {
                std::lock_guard stateLock(mutex_);
                domainReported_ = detail::identityOf(domainFile);
                managedReported_ = detail::identityOf(managedFile);
            }
            watcher_ = std::make_unique<detail::FolderWatcher>(
                std::vector<std::filesystem::path>{domainFile, managedFile},
                [this] { onFolderEvent(); });
            if (!watcher_->running()) {
                systemlog::warning("Preferences " + domain +
                                   ": cannot watch for changes by other processes");
            }
        }
        return token;
    }

    void removeObserver(ObserverToken token) {
        std::shared_ptr<ObserverEntry> entry;
        {
            std::lock_guard lock(observersMutex_);
            if (const auto found = observers_.find(token); found != observers_.end()) {
                entry = found->second;
                observers_.erase(found);
            }
        }
        if (entry) {
            entry->remove();
        }
    }

    void notifyObservers() {
        std::vector<std::shared_ptr<ObserverEntry>> entries;
        {
            std::lock_guard lock(observersMutex_);
            for (const auto& [token, entry] : observers_) {
                entries.push_back(entry);
            }
        }
        for (const auto& entry : entries) {
            entry->call(domain);
        }
    }

    const std::string domain;
    const std::filesystem::path domainFile;
    const std::filesystem::path managedFile;

  private:
    // Re-reads each file whose identity differs from the one it was last read from (or every
    // file when forced). An unreadable domain file leaves the cached values as they were; an
    // unreadable managed file counts as no managed keys.
    void refreshLocked(bool force) {
        const auto domainIdentity = detail::identityOf(domainFile);
        if (force || !(domainIdentity == domainRead_)) {
            domainRead_ = domainIdentity;
            std::optional<PlistDictionary> read = readDictionary(domainFile, domainIdentity);
            domainReadable_ = read.has_value();
            if (read) {
                values_ = std::move(*read);
                for (const auto& [key, value] : pending_) {
                    if (value) {
                        values_.insert_or_assign(key, *value);
                    } else {
                        values_.erase(key);
                    }
                }
            }
        }
        const auto managedIdentity = detail::identityOf(managedFile);
        if (force || !(managedIdentity == managedRead_)) {
            managedRead_ = managedIdentity;
            managed_ = readDictionary(managedFile, managedIdentity).value_or(PlistDictionary{});
        }
    }

    static std::optional<PlistDictionary> readDictionary(const std::filesystem::path& file,
                                                         const detail::FileIdentity& identity) {
        if (!identity.exists) {
            return PlistDictionary{};
        }
        auto read = readPlistFile(file);
        if (!read) {
            systemlog::warning("Preferences file " + file.string() +
                               " ignored: " + read.error().description);
            return std::nullopt;
        }
        auto* entries = read.value().getIf<PlistDictionary>();
        if (entries == nullptr) {
            systemlog::warning("Preferences file " + file.string() + " ignored: not a dictionary");
            return std::nullopt;
        }
        return std::move(*entries);
    }

    bool writeLocked() {
        if (!detail::createFolders(domainFile.parent_path(), defaults::kPreferencesFolderMode)) {
            systemlog::warning("Preferences " + domain + " not written: cannot create " +
                               domainFile.parent_path().string());
            return false;
        }
        auto xml = toXmlPlist(PlistValue(values_));
        if (!xml) {
            systemlog::warning("Preferences " + domain +
                               " not written: " + xml.error().description);
            return false;
        }
        auto written =
            detail::writeFileAtomically(domainFile, xml.value(), defaults::kPlistFileMode);
        if (!written) {
            systemlog::warning("Preferences " + domain +
                               " not written: " + written.error().description);
            return false;
        }
        pending_.clear();
        domainRead_ = written.value();
        domainReported_ = written.value();
        domainReadable_ = true;
        return true;
    }

    // On the watcher thread: tells observers when either file is no longer the one they were
    // last told of (and not our own write, which set() reports itself).
    void onFolderEvent() {
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            const auto domainIdentity = detail::identityOf(domainFile);
            const auto managedIdentity = detail::identityOf(managedFile);
            changed =
                !(domainIdentity == domainReported_) || !(managedIdentity == managedReported_);
            domainReported_ = domainIdentity;
            managedReported_ = managedIdentity;
            if (changed) {
                refreshLocked(false);
            }
        }
        if (changed) {
            notifyObservers();
        }
    }

    std::mutex mutex_;  // taken after observersMutex_ where both are held
    // Guarded by mutex_:
    PlistDictionary values_;  // the domain file as last read, with pending_ applied
    std::map<std::string, std::optional<PlistValue>> pending_;  // unwritten; nullopt = removal
    PlistDictionary managed_;
    detail::FileIdentity domainRead_;      // the domain file that values_ came from
    detail::FileIdentity managedRead_;     // the managed file that managed_ came from
    bool domainReadable_ = true;           // the last read of the domain file succeeded
    detail::FileIdentity domainReported_;  // the files observers were last told of
    detail::FileIdentity managedReported_;

    std::mutex observersMutex_;
    // Guarded by observersMutex_:
    std::map<ObserverToken, std::shared_ptr<ObserverEntry>> observers_;
    ObserverToken nextToken_ = 1;
    std::unique_ptr<detail::FolderWatcher> watcher_;  // created with the first observer
};

namespace {

std::mutex standardMutex;

// Never destroyed, so that code running during process exit can still reach the preferences.
std::shared_ptr<UserDefaults>& standardInstance() {
    static auto* instance = new std::shared_ptr<UserDefaults>();
    return *instance;
}

template <typename T>
std::optional<T> valueAs(const std::optional<PlistValue>& value) {
    if (value) {
        if (const T* typed = value->getIf<T>()) {
            return *typed;
        }
    }
    return std::nullopt;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    auto& instance = standardInstance();
    if (!instance) {
        instance = std::make_shared<UserDefaults>(std::string(defaults::kStandardDomain));
    }
    return *instance;
}

std::shared_ptr<UserDefaults> UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex);
    return std::exchange(standardInstance(), std::move(defaults));
}

UserDefaults::UserDefaults(std::string domain)
    : UserDefaults(domain, domainPath(defaults::kPreferencesFolder, domain),
                   domainPath(defaults::kManagedPreferencesFolder, domain)) {}

UserDefaults::UserDefaults(std::string domain, std::filesystem::path domainFile,
                           std::filesystem::path managedFile)
    : impl_(std::make_unique<Impl>(std::move(domain), std::move(domainFile),
                                   std::move(managedFile))) {}

UserDefaults::~UserDefaults() = default;

const std::string& UserDefaults::domain() const {
    return impl_->domain;
}
const std::filesystem::path& UserDefaults::domainFile() const {
    return impl_->domainFile;
}

std::optional<PlistValue> UserDefaults::object(const std::string& key) const {
    return impl_->object(key);
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    return valueAs<PlistValue::Text>(object(key));
}
std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    return valueAs<PlistValue::Integer>(object(key));
}
std::optional<double> UserDefaults::real(const std::string& key) const {
    return valueAs<PlistValue::Real>(object(key));
}
std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    return valueAs<PlistValue::Boolean>(object(key));
}
std::optional<PlistDate> UserDefaults::date(const std::string& key) const {
    return valueAs<PlistDate>(object(key));
}
std::optional<PlistData> UserDefaults::data(const std::string& key) const {
    return valueAs<PlistData>(object(key));
}
std::optional<PlistArray> UserDefaults::array(const std::string& key) const {
    return valueAs<PlistArray>(object(key));
}
std::optional<PlistDictionary> UserDefaults::dictionary(const std::string& key) const {
    return valueAs<PlistDictionary>(object(key));
}

PlistDictionary UserDefaults::dictionaryRepresentation() const {
    return impl_->dictionaryRepresentation();
}

bool UserDefaults::set(const std::string& key, PlistValue value) {
    // A value the file cannot hold would block every later write, so it is refused up front.
    if (!toXmlPlist(PlistValue(PlistDictionary{{key, value}}))) {
        return false;
    }
    const auto outcome = impl_->change(key, std::move(value));
    if (outcome.changed) {
        impl_->notifyObservers();
    }
    return outcome.stored;
}

bool UserDefaults::remove(const std::string& key) {
    const auto outcome = impl_->change(key, std::nullopt);
    if (outcome.changed) {
        impl_->notifyObservers();
    }
    return outcome.stored;
}

bool UserDefaults::synchronize() {
    return impl_->synchronize();
}

bool UserDefaults::isManaged(const std::string& key) const {
    return impl_->isManaged(key);
}

UserDefaults::ObserverToken UserDefaults::addObserver(Observer observer) {
    return impl_->addObserver(std::move(observer));
}

void UserDefaults::removeObserver(ObserverToken token) {
    impl_->removeObserver(token);
}

}  // namespace corvane
