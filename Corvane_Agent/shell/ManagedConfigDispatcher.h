#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/shell/ManagedAgentSettings.h"
#include "Corvane_Agent/shell/ShellServices.h"
#include "platform/defaults/PlistValue.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"

// Applies the managed configuration (the profile's dictionary "com.apple.configuration.managed")
// section by section, each only when its digest differs from the one stored for it in the
// preferences. The digests are the dispatcher's only memory: they survive restarts, and a
// section's digest is stored before the section is applied, so a failure while applying is not
// retried until the content changes. A section that disappears is not undone.
//
// The start of observing and every change of the agent's preferences ask for a run; the requests
// are coalesced on the main queue: requests made before a run starts (from any thread) give that
// one run, and requests made while it runs (its own writes and those of the sections) give exactly
// one further run, which finds every section unchanged.
//
// Thread-safety: scheduleRun() and the observer may be called from any thread; a run itself,
// nsuCallbackFunction(), runs on the main loop only. The services must outlive the dispatcher.
namespace corvane {

class ManagedConfigDispatcher : public std::enable_shared_from_this<ManagedConfigDispatcher> {
  public:
    struct Services {
        Utility& utility;
        LocationTracking& locationTracker;
        LocationTimerControl& locationTimer;
        GeoFenceMonitoring& geoFenceManager;
        AnalyticsTasks& analytics;
        ComplianceChecks& compliance;
        LoginPluginSectionCheck& loginPlugin;
        AppServiceAccess& appService;
        ManagedFileOperations& files;
        ManagedAgentSettings& agentSettings;
        NotificationCenter& notifications;
        DispatchQueue& mainQueue;
    };

    static std::shared_ptr<ManagedConfigDispatcher> make(Services services);
    // Stops observing.
    ~ManagedConfigDispatcher();
    ManagedConfigDispatcher(const ManagedConfigDispatcher&) = delete;
    ManagedConfigDispatcher& operator=(const ManagedConfigDispatcher&) = delete;

    // Observes `defaults` (the standard preferences): the start and each change ask for a run.
    void startObserving(UserDefaults& defaults);
    void stopObserving();

    // Asks for a run on the main queue.
    void scheduleRun();

    // One run, on the main loop.
    void nsuCallbackFunction();

    // Runs finished so far.
    std::uint64_t completedRuns() const { return completedRuns_.load(); }

    // Appends the digest of a dictionary or list (32 lower-case hexadecimal digits) to
    // `checksum`; any other value, or one that cannot be serialised, appends nothing. The same
    // digest as ManagedConfigUtil's for "ManagedConfigurationCheckSum".
    static void calculateMD5Checksum(const PlistValue& value, std::string& checksum);

  private:
    explicit ManagedConfigDispatcher(Services services) : services_(services) {}

    bool sectionChanged(const PlistValue& value, const std::string& key,
                        const std::string& mismatchMessage);
    // Returns the whole configuration's digest.
    std::string applyTopLevel(const PlistDictionary& configuration);
    // Stores `digest` as the whole configuration's when it differs from the stored one, logging
    // `mismatchMessage` (when given) and the redacted configuration; true when it did.
    bool storeWholeDigest(const PlistDictionary& configuration, const std::string& digest,
                          const char* mismatchMessage);
    void applyLocation(const PlistValue& section);
    void applyGeofences(const PlistValue& section);
    void applyAnalytics(const PlistValue& section);
    void applyCompliance(const PlistDictionary& section);
    // False when the run must end here (no data folder).
    bool cleanUpProfile(const std::string& activeConfigurations);
    void finalCheck(const PlistDictionary& configuration, const std::string& wholeDigest);

    Services services_;
    std::atomic<bool> runPending_{false};
    std::atomic<std::uint64_t> completedRuns_{0};

    std::mutex observerMutex_;
    UserDefaults* observed_ = nullptr;               // guarded by observerMutex_
    UserDefaults::ObserverToken observerToken_ = 0;  // guarded by observerMutex_
};

}  // namespace corvane
