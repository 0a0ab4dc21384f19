#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/defaults/PlistValue.h"

namespace corvane {

// A preferences domain: the plist file "~/Library/Preferences/<domain>.plist" under the root
// folder, overlaid by the read-only managed file "/Library/Managed Preferences/<domain>.plist".
// Every top-level key of the managed file overrides the domain's own value and cannot be set or
// removed. The MDM profile's dictionary is the managed file's key
// "com.apple.configuration.managed".
//
// Persistence: set() and remove() write the whole domain file through before they return
// (temporary file, fsync, rename), so an accepted change survives a killed process and a power
// loss. When that write fails the change is kept in memory, readable at once, and written by the
// next set(), remove() or synchronize(); such a change is lost if the process ends first.
// synchronize() retries those writes and re-reads both files. Reads notice a file replaced by
// another process (its identity changed) and re-read it, so no read is staler than the files.
// Another process's change made between our re-read and our write of the domain file is lost
// (last writer wins); the agent is the only writer of its domain.
//
// Thread-safety: every member may be called from any thread. One mutex guards the cached content
// of both files and the unwritten changes, and is held across file reads and writes; a second
// mutex guards the observer list (taken first where both are held). Neither is held while an
// observer runs.
//
// Observers are told, with the domain name, of a set() that changed a value and of a remove() that
// removed one (on the thread that made the change, after it is on disk or kept), and of either
// file being created, replaced, rewritten or removed by someone else (on this domain's watcher
// thread, started with the first observer, after the new content has been read). A missing
// preferences or managed folder is watched for through its nearest existing parent. The first
// write creates the preferences folder (0755); the managed folder is never created here.
// removeObserver() stops further calls and waits for a call of that observer under way on another
// thread (so do not call it while holding something that observer waits for); an observer may
// remove itself. Destroying the UserDefaults stops and joins its watcher thread.
class UserDefaults {
  public:
    using Observer = std::function<void(const std::string& domain)>;
    using ObserverToken = std::uint64_t;

    // The agent's own domain "com.brimlow.Corvane-Vorn", created on first use with the paths of
    // the root folder at that moment, unless one was installed with setStandard(). Never freed.
    static UserDefaults& standard();
    // Installs the instance that standard() returns (the wiring, tests); nullptr makes the next
    // standard() create a fresh one. Returns the previous instance. Replace it only while no
    // other thread uses it.
    static std::shared_ptr<UserDefaults> setStandard(std::shared_ptr<UserDefaults> defaults);

    explicit UserDefaults(std::string domain);
    UserDefaults(std::string domain, std::filesystem::path domainFile,
                 std::filesystem::path managedFile);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& domain() const;
    const std::filesystem::path& domainFile() const;

    // The managed value when the key is managed, else the domain's value.
    std::optional<PlistValue> object(const std::string& key) const;

    // Typed reads: the value when it has exactly that type, no conversion.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> real(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<PlistDate> date(const std::string& key) const;
    std::optional<PlistData> data(const std::string& key) const;
    std::optional<PlistArray> array(const std::string& key) const;
    std::optional<PlistDictionary> dictionary(const std::string& key) const;

    // Every key of the domain, managed values in place of the domain's own.
    PlistDictionary dictionaryRepresentation() const;

    // False, with nothing changed, for a managed key or a value that a plist file cannot hold.
    // False also when the change could not be written; it is then kept (see above).
    bool set(const std::string& key, PlistValue value);
    // False, with nothing changed, for a managed key; false when the removal could not be written.
    bool remove(const std::string& key);
    // True when every change is on disk and the domain file could be read.
    bool synchronize();

    bool isManaged(const std::string& key) const;

    ObserverToken addObserver(Observer observer);
    void removeObserver(ObserverToken token);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
