#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/enrollment/EnrollmentServiceNeighbours.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/script_jobs/BuiltInDeviceValues.h"
#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/HelperProxy.h"

// The custom-property script runner: runs the script of every script-backed custom property again
// whenever its interval has passed, stores the new value and reports the values that changed to
// the server, all changed values of one batch in one request. Between passes exactly one timer is
// pending, set for the earliest due property; nothing polls. It follows network reachability by
// itself and is started and stopped by enrollment and by the property fetch.
//
// Who is trusted: a property's script and key come from the server. The script runs as root by
// design; the agent never writes it itself: the helper tool places it root-owned and 0700 in a
// folder only root writes, under a name made from the key, which must be one path component. The
// script is never logged, only its length and SHA-256. Keys and values are escaped where they
// enter the request.
//
// What survives a crash: values and due times live in the custom-property table; a run that was
// under way is simply overdue at the next start and runs then. Script files stay between runs and
// are replaced by the next run of the same key.
//
// Thread-safety: start, stop and every other member may be called from any thread. `mutex_`
// guards `threadIsRunning_`, `reachabilityGuard_` and `workItem_`; it is never held while calling
// out. A batch's results are handled on KeyUtil's delivery queue; the store runs its tasks one at a
// time in submission order, so the rescheduling fetch sees the batch's updates.
namespace corvane {

class CoreDataHelper;

struct CustomPropertyServices {
    using PostCompletion = std::function<void(Result<std::string>)>;

    // Times the runs, the due times and the scripts' time-outs.
    Clock* clock = &Clock::system();
    CoreDataHelper* database = nullptr;
    HelperProxySource* helper = nullptr;
    // Where "reachabilityChanged" is observed; none observes nothing.
    NotificationCenter* notifications = nullptr;
    // Whether "/usr/bin/env" is an executable file (Utility::isExecutableCommand).
    std::function<bool()> isShellAvailable;
    // MDMService::post to the device-service endpoint under the given source function's name.
    std::function<void(const std::string& xml, const std::string& sourceFunction,
                       PostCompletion completion)>
        postDeviceService;
    // The identity settings; "" for no value.
    std::function<std::string(EncryptedSettingKey)> settings;
    BuiltInValueSources builtIns;
    // Seconds after which a property's script is ended.
    double scriptTimeout = script_job_limits::kPropertyScriptTimeoutSeconds;

    // The agent's own over `database`: the shared helper, server service, settings and
    // notification center, the system clock and the machine's files under the root folder. The
    // interface list is left for the wiring.
    static CustomPropertyServices agentServices(CoreDataHelper& database);
};

class PropertiesUpdateThread : public PropertiesUpdateThreadJobs,
                               public CustomPropertyRunner,
                               public std::enable_shared_from_this<PropertiesUpdateThread> {
  public:
    // A script-backed property as one pass sees it.
    struct ScriptJob {
        Clock::TimePoint nextExecutionTime;
        std::string script;  // Base64, as stored
        std::int32_t interval = 0;
        std::string key;
        std::string value;
        std::string dataType;
    };
    using UpdateList = std::vector<std::pair<std::string, std::string>>;
    using ValueCompletion = std::function<void(Result<std::string>)>;

    // Registers the reachability observer.
    static std::shared_ptr<PropertiesUpdateThread> create(CustomPropertyServices services);
    // The wiring's instance; used before the wiring set it, it stops the process (a programming
    // error).
    static std::shared_ptr<PropertiesUpdateThread> shared();
    static void setShared(std::shared_ptr<PropertiesUpdateThread> runner);
    ~PropertiesUpdateThread() override;
    PropertiesUpdateThread(const PropertiesUpdateThread&) = delete;
    PropertiesUpdateThread& operator=(const PropertiesUpdateThread&) = delete;

    // Nothing while started; otherwise a pass at once.
    void startScriptRunner() override;
    // Cancels the pending pass; a pass under way finishes.
    void stopScriptRunner() override;
    // One pass: the due scripts of the table run at once, together.
    void scriptRunner();

    // Every runnable script-backed property, earliest due first (stable). Reads in a task of
    // the store; `then` runs there.
    void fetchScriptJobs(std::function<void(std::vector<ScriptJob>)> then);
    // Stores `newValue` for `key` and moves its due time one interval from now.
    void updateCustomProperty(const std::string& key, const std::optional<std::string>& newValue);

    // The value of one property's script, validated against its data type. Completes once: on the
    // caller's thread for failures found before the run, else on the run's queue.
    void getValueFromScript(const std::string& encryptedScript, const std::string& key,
                            const std::string& dataType, ValueCompletion completion);
    // One request with every pair, in list order; the reply is only logged.
    void sendCustomPropertiesToServer(const UpdateList& updateList);

    void getBuiltInPropertyValue(const std::string& key, ValueCallback callback) override;
    void derivedPropertyValue(const std::string& name, ValueCallback callback) const;

    bool isRunning() const;
    const CustomPropertyServices& services() const { return services_; }

    // "<n> bytes, SHA-256 <hex>": how a script appears in the log.
    static std::string scriptDigest(const std::string& script);

  private:
    explicit PropertiesUpdateThread(CustomPropertyServices services);

    void runDueScripts(const std::vector<ScriptJob>& jobs);
    void handleScriptResults(
        const std::vector<std::pair<std::size_t, Result<std::string>>>& results,
        const std::vector<ScriptJob>& batch);
    void handleResult(const ScriptJob& scriptData, const Result<std::string>& result,
                      UpdateList& updateList);
    void rescheduleScriptRunner(const std::vector<ScriptJob>& updateList);
    void rescheduleAfterFetch();
    void reachabilityChangedInCustomProperties(const Notification& note);
    void clearReachabilityGuard();
    void multilineRunScriptUsingCommandForCustomProperties(const std::string& filepath,
                                                           ValueCompletion completion);

    const CustomPropertyServices services_;
    const BuiltInDeviceValues builtIns_;
    ObserverToken reachabilityToken_ = 0;  // set once by create()

    mutable std::mutex mutex_;
    bool threadIsRunning_ = false;             // guarded by mutex_
    bool reachabilityGuard_ = false;           // guarded by mutex_
    std::shared_ptr<DispatchTimer> workItem_;  // guarded by mutex_
};

}  // namespace corvane
