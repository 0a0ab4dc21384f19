#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/BootTime.h"
#include "platform/base/Result.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "shared/HelperProxy.h"

// The compliance helper's hardware collectors. Each runs one system command as root through the
// helper tool ("scutil" for the computer name, the system profiler with JSON output for the rest)
// and completes exactly once with its collector text (HardwareCollectorTexts.h) or an error:
// - "/usr/bin/env" not executable: domain "InvalidShellCommand", code 0, "Invalid shell
//   command", on the calling thread before the collector returns; nothing is run or logged;
// - no helper proxy: its error, logged, also on the calling thread before returning;
// - otherwise the helper's reply (or its time-out) is handled on the main queue, where the
//   parsing and the completion run.
// Collectors keep nothing between calls and may be started together from any thread; each call
// runs its own command.
//
// The compliance reports: the uptime check reports its status ("UptimeComplianceStatus") to the
// server only when it differs from the one the server last acknowledged, and stores it only when
// the server answers with an empty reply; a failed or refused report stores nothing, so the next
// check sends it again. Status keys are written to the preferences file at once.
namespace corvane::inventory {

// Posts a device-service XML request (MDMService::post in the agent), naming `sourceFunction` in
// its log lines; the completion gets the reply text or the failure, once, on any thread.
using ComplianceReportPost = std::function<void(
    const std::string& endpoint, const std::string& xmlBody, const std::string& sourceFunction,
    std::function<void(Result<std::string>)> completion)>;

class ComplienceJobNHelper {
  public:
    using Completion = std::function<void(Result<std::string>)>;

    struct Neighbours {
        HelperProxySource* helper = nullptr;
        // Checked for execute permission before anything is run as root.
        std::string envProgram = "/usr/bin/env";
    };

    // What the reports need: the time of their time stamps and of the uptime, the zone of the
    // time stamps ("" for the environment's), the preferences with the status keys (none: no
    // checks and no reports), the boot time, the device ID ("" for none) and the post.
    struct Reporting {
        const Clock* clock = &Clock::system();
        std::string timeZone;
        UserDefaults* preferences = nullptr;
        std::shared_ptr<const BootTimeSource> bootTime;
        std::function<std::string()> deviceId;
        ComplianceReportPost post;
    };

    // With preferences, first rewrites both status keys: a stored integer stays, anything else
    // becomes -1.
    ComplienceJobNHelper(Neighbours neighbours, Reporting reporting);
    // The collectors alone.
    explicit ComplienceJobNHelper(Neighbours neighbours);

    // The uptime rule: compliant (1) when the time since the last start is at most `time`
    // periods ("Immediately" 0 s, "Minutes", "Hours", "Days", "Months" of 30 days; any other
    // word is logged and counts as "Immediately"; a limit beyond the 64-bit range is clamped).
    // An unreadable boot time counts as compliant. Runs on the caller's thread.
    void checkUptimeCompliant(std::int64_t time, const std::string& period) const;
    // Sends the "ComplianceJobResponse" of rule `complianceId` (31 uptime, 28 hardware) and stores
    // the status under the rule's key when the server answers with an empty reply.
    void sendComplianceStatusMessageToServer(const std::string& affectedArea, int status,
                                             int complianceId) const;

    void systemNameInfo(Completion completion) const;
    void ramInfo(Completion completion) const;
    void uefiInfo(Completion completion) const;
    void storageInfo(Completion completion) const;
    void displayInfo(Completion completion) const;
    void gpuInfo(Completion completion) const;
    void batteryInfo(Completion completion) const;
    void processorInfo(Completion completion) const;
    void motherboardInfo(Completion completion) const;

    // The parsing steps, on the main queue after a reply; each completes at once.
    static void parseRamOutput(const std::string& output, const Completion& completion);
    static void handleDisplayExecutionResult(const Result<std::string>& result,
                                             const Completion& completion);
    static void handleDisplaySuccess(const std::string& output, const Completion& completion);
    static void handlegpuExecutionResult(const Result<std::string>& result,
                                         const Completion& completion);
    static void processgpuOutput(const std::string& output, const Completion& completion);
    static void parseProcessorJSON(const std::string& output, const Completion& completion);

    // What a collector does on the main queue with the helper's reply.
    using ReplyHandler = std::function<void(const Result<std::string>&, const Completion&)>;

  private:
    // Steps 1 to 5 of every collector: checks, proxy, the root run, and `handle` on the main
    // queue with the reply as a result.
    void run(const std::string& name, std::vector<std::string> arguments, ReplyHandler handle,
             Completion completion) const;

    Neighbours neighbours_;
    Reporting reporting_;
};

}  // namespace corvane::inventory
