#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/inventory/RemoteSessionEnder.h"
#include "platform/base/Result.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/HelperProxy.h"

// The two analytics streams the administrator switches on: login and logout events ("LoginLogout",
// "EventAnalytics") and application usage ("Uptime", "AppAnalytics").
//
// Switches: a stream is on while its "…TrackingEnabledOrNot" setting is "true" and the identity it
// was switched on for (stored "ServerPath" + "--" + stored "custemerID", as stored) is still the
// device's; a changed identity switches it off (the usage stream also empties its table). Settings
// go to the standard preferences and the settings plist; the secret keys, enciphered, to the
// preferences only. No key is ever logged.
//
// Sessions: while the usage stream is on, every activation opens a row of AppAnalyticsTable for
// the new application and closes the latest open row of the one before. The sessions' bookkeeping
// runs on the session queue, a serial queue of analytics' own and never the main queue, in the
// order it was asked for; `currentAppName` is read and written there only, and a closing uses the
// name at the time it runs. The database runs its tasks one after another, so a closing never
// overtakes the insertion before it.
//
// Reports: a run of a stream collects every day since its last handled day (all at once, the
// login days through the helper tool's run of "SystemLoginLogoutInfo.sh", the usage days in
// database tasks), then posts one "DataAnalytics" request per day, oldest first, one after the
// other, stopping at the first failure. Only one run of a stream goes on at a time: a run asked
// for meanwhile is skipped with one log line.
//
// Thread-safety: every member may be called from any thread except those marked main-queue-only.
// The helper must outlive the work it starts (the agent's lives as long as the process; tests wait
// for the completions).
namespace corvane::inventory {

// Posts a device-service XML request (MDMService::post in the agent), naming `sourceFunction` in
// its log lines; the completion gets the reply text or the failure, once, on any thread.
using AnalyticsPost = std::function<void(const std::string& endpoint, const std::string& xmlBody,
                                         const std::string& sourceFunction,
                                         std::function<void(Result<std::string>)> completion)>;

// The application in front: its name and identifier (the executable's path on Linux).
struct FrontmostApplication {
    std::string name;
    std::string identifier;
};

class AnalyticsHelper {
  public:
    using Completion = std::function<void(Result<std::string>)>;
    using RunCompletion = std::function<void(std::optional<Error>)>;

    struct Neighbours {
        CoreDataHelper* database = nullptr;
        // Shared with the database tasks, which may run after the helper is gone.
        std::shared_ptr<const DateUtil> dates;
        const EncryptionManager* cipher = nullptr;
        HelperProxySource* helper = nullptr;
        // Checked for execute permission before the login script is run as root.
        std::string envProgram = "/usr/bin/env";
        // The maintenance script that prints a day's login, logout, boot and shut-down records.
        std::filesystem::path loginLogoutScript;
        // The short name of the user whose session the agent serves.
        std::function<std::string()> userName;
        std::shared_ptr<RemoteSessionEnder> remoteSupport;
        // The application in front now; none when there is none or it cannot be told.
        std::function<std::optional<FrontmostApplication>()> frontmostApplication;
        // The stored device ID and customer ID; "" when not stored.
        std::function<std::string()> deviceId;
        std::function<std::string()> customerId;
        AnalyticsPost post;
        // Where the sessions' bookkeeping runs: a serial queue of its own, never the main queue,
        // so a held display loses no usage session.
        DispatchQueue* sessionQueue = [] {
            static const auto own = DispatchQueue::serial("agent.analyticsSessions");
            return own.get();
        }();
        // Where a report run sorts its days and starts sending them: a serial queue of its own,
        // never the main queue, so a held display stops no report.
        DispatchQueue* reportQueue = [] {
            static const auto own = DispatchQueue::serial("agent.analyticsReports");
            return own.get();
        }();
    };

    explicit AnalyticsHelper(Neighbours neighbours);

    // Switches (called by the managed configuration's "Analytics" section). `secretKey` is
    // stored enciphered.
    void enableAnalyticsTask(const std::string& analyticsType, const std::string& trackingStatusKey,
                             const std::string& lastDateKey, const std::string& secretKeyKey,
                             const std::string& secretKey, const std::string& customerDetailKey);
    void disableAnalyticsTask(const std::string& analyticsType,
                              const std::string& trackingStatusKey);
    // `prefix`: "Uptime" or "LoginLogout". False also after switching a stream of another
    // identity off.
    bool isAnalyticsTrackingEnabled(const std::string& prefix);

    // Sessions, from any thread: each is queued on the session queue. The quit's closing is
    // waited for, so the database saved after it holds the closing's task; it must not be called
    // from the session queue.
    void addCurrentActiveAppInDB();
    void appCameInForeground(const std::string& name, const std::string& identifier);
    void agentKillOrUptimeDisableHandling();
    // Database steps; each runs later as a task of its own.
    void addNewItemInAppAnalyticsTable(const std::string& appName, const std::string& bundleID,
                                       const std::string& cameInForeground,
                                       const std::string& userName, int sessionDuration,
                                       const std::string& goneToBackground);
    void updateEndTimeEntriesInDB(const std::string& appName);
    void deleteSentDataFromCoreData(const std::string& day);
    void deleteEntriesWithDataUnavailable();

    // The usage data of `day` inside a database task: day + "---" + JSON or day + "---noEntries".
    void getUptimeData(store::Context& context, const std::string& day,
                       const Completion& completion) const;
    // The login and logout data of `day` through the helper tool; completes once, on any thread.
    void getUserLoginLogoutData(const std::string& day, Completion completion) const;
    // The day entry of the script's output: the events that fall on `day` in the current zone.
    Result<std::string> parseLoginLogoutOutput(const std::string& output,
                                               const std::string& day) const;

    // Runs of the streams; `done` (optional) gets the run's end once, on any thread, also for a
    // run that did not start.
    void sendDeviceLoginLogoutMonitoringCaller(RunCompletion done = {});
    void sendUptimeDataMonitoringCaller(RunCompletion done = {});
    // Sends `entries` (sorted day entries) from `index` on, one after the other.
    void sendAnalyticsDataOneByOne(const std::string& prefix, std::size_t index,
                                   std::vector<std::string> entries, RunCompletion completion);
    void sendAnalyticsDataToserver(const std::string& prefix, const std::string& data,
                                   const std::string& day, const std::string& lastDateKey,
                                   RunCompletion completion);

  private:
    struct Stream;
    static const Stream& streamOf(const std::string& prefix);
    void run(const Stream& stream, RunCompletion done);
    void collect(const Stream& stream, const std::string& day, Completion completion);
    std::optional<std::string> secretKeyOf(const std::string& prefix) const;
    // The sessions' bookkeeping itself, `now` the time it was asked for; session queue only.
    void openFrontmostSession(const std::string& now);
    void switchSession(const std::string& name, const std::string& identifier,
                       const std::string& now);
    void closeCurrentSession();
    std::string buildRequest(const std::string& prefix, const std::string& data,
                             const std::string& customerId, const std::string& deviceId) const;

    const Neighbours neighbours_;
    std::string currentAppName_;  // session queue only
    std::atomic<bool> loginLogoutRunning_{false};
    std::atomic<bool> uptimeRunning_{false};
};

}  // namespace corvane::inventory
