#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/PlistValue.h"

// Key/value pairs in named property-list files. A name N (no extension) has a template, the agent
// bundle's resource "Contents/Resources/N.plist", and a working file at the fixed path
// "/Applications/Corvane Agent.app/Contents/MacOS/N.plist" (both under the root folder, resolved at
// each use). Without the template N has no working file and every operation fails with
// fileUnavailable. The working file is copied from the template on first use and whenever it has
// gone missing; an existing one is used as it is, never replaced by the template.
//
// Persistence: every write replaces the working file atomically (temporary file, fsync, rename)
// before the completion runs, so after a killed process or a power loss the file holds either the
// old or the new content. The template copy is made the same way.
//
// Thread-safety: every operation may be called from any thread. One process-wide mutex per working
// file is held across each operation's read-modify-write (an existence test and the change that
// depends on it included), so concurrent writers never lose each other's changes. No lock is held
// while a completion runs: a completion may call the store again. Operations run on the caller's
// thread and call their completion exactly once before they return.
namespace corvane {

// The settings plist that mirrors the agent's plain and identity settings.
inline constexpr std::string_view kSettingsPlistName = "com.brimlow.Corvane-Vorn";

enum class PlistStoreError {
    fileNotWritten = 0,             // writing the working file failed; it keeps its old content
    fileDoesNotExist = 1,           // the working file vanished before the write
    fileUnavailable = 2,            // no template, the copy failed, or not a plist dictionary
    fileAlreadyEmpty = 3,           // the file holds no entries (clear-all, read)
    keyValuePairAlreadyExists = 4,  // add-only-when-new found the key
    keyValuePairDoesNotExist = 5,   // remove or read did not find the key
};

// The bare case name, e.g. "fileUnavailable".
std::string_view plistStoreErrorName(PlistStoreError error);
// "nil" for no error, else "Optional(Corvane_Agent.PlistStoreError.<case>)".
std::string debugDescription(std::optional<PlistStoreError> error);

// The text description of a value as the store and its users log it: a text as it is at the top
// level and quoted inside collections, numbers in decimal, dates as "yyyy-MM-dd HH:mm:ss +0000",
// data as its byte count. The value of a dictionary key that names a secret (isSecretName) is shown
// as "****".
std::string plistDescription(const PlistValue& value);

class PlistStore {
  public:
    using Completion = std::function<void(std::optional<PlistStoreError>)>;
    // Exactly one of the two is present.
    using ValueCompletion =
        std::function<void(std::optional<PlistValue>, std::optional<PlistStoreError>)>;

    // The instance every user of the agent shares; logging off until start() turns it on.
    static PlistStore& shared();

    PlistStore() = default;
    virtual ~PlistStore() = default;
    PlistStore(const PlistStore&) = delete;
    PlistStore& operator=(const PlistStore&) = delete;

    // While true, the store's progress messages go to the log at INFO; while false nothing does.
    bool logPlistManager() const { return logPlistManager_.load(); }
    void setLogPlistManager(bool logging) { logPlistManager_.store(logging); }

    // Sets logging, then prepares each name in order.
    virtual void start(const std::vector<std::string>& plistNames, bool logging);
    // Adds or replaces.
    virtual void addValue(const PlistValue& value, const std::string& key,
                          const std::string& plistName, const Completion& completion);
    // Adds only when the key is absent: else keyValuePairAlreadyExists and no write.
    virtual void addNew(const PlistValue& value, const std::string& key,
                        const std::string& plistName, const Completion& completion);
    // Replaces the value of a key the file holds; an absent key is not added (the file is
    // rewritten unchanged and the completion reports success).
    virtual void save(const PlistValue& value, const std::string& key, const std::string& plistName,
                      const Completion& completion);
    // An absent key gives keyValuePairDoesNotExist and no write.
    virtual void removeKeyValuePair(const std::string& key, const std::string& plistName,
                                    const Completion& completion);
    // An empty file gives fileAlreadyEmpty and no write.
    virtual void removeAllKeyValuePairs(const std::string& plistName, const Completion& completion);
    // The value, or nothing on any failure. Never rewrites the working file.
    virtual std::optional<PlistValue> getValue(const std::string& key,
                                               const std::string& plistName);
    // fileUnavailable, fileAlreadyEmpty or keyValuePairDoesNotExist on failure.
    virtual void getValue(const std::string& key, const std::string& plistName,
                          const ValueCompletion& completion);
    // With logging on, writes the file's current content to the log.
    virtual void logAction(const std::string& plistName);

    // The working path of `plistName`, or nothing when the bundle carries no template for it.
    std::optional<std::filesystem::path> plistPath(const std::string& plistName) const;

  private:
    struct Lookup;
    // Changes the dictionary it is given, which is then written; or refuses with the operation's
    // result, and nothing is written.
    using Edit = std::function<std::optional<PlistStoreError>(PlistDictionary&)>;

    void print(const std::string& message) const;
    std::optional<std::string> preparePlist(const std::string& plistName) const;
    std::optional<PlistDictionary> readMutablePlist(const std::string& plistName) const;
    // The working file's dictionary, its copy made from the template first when missing; or
    // nothing, said in the log. Under the file's lock.
    std::optional<PlistDictionary> loadPlist(const std::string& plistName) const;
    bool holdsKey(const PlistDictionary& dictionary, const std::string& key,
                  const std::string& plistName) const;
    std::optional<PlistStoreError> writePlist(const PlistDictionary& dictionary,
                                              const std::string& plistName) const;
    std::optional<PlistStoreError> writeAndReport(const PlistDictionary& dictionary,
                                                  const std::string& plistName) const;
    // One read-modify-write under the file's lock; the completion runs after the lock is let go,
    // then, when the file was written, the log of its content.
    void editPlist(const std::string& plistName, const Completion& completion, const Edit& edit);
    Lookup lookup(const std::string& key, const std::string& plistName) const;

    std::atomic<bool> logPlistManager_{false};
};

}  // namespace corvane
