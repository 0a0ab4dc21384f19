#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/inventory/BootTime.h"
#include "Corvane_Agent/inventory/UptimeAndHardwareChecks.h"
#include "platform/base/Result.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/profiler/SystemProfiler.h"
#include "shared/HelperProxy.h"

// The compliance helper's hardware collectors. Each asks one hardware query (the computer name,
// or one of the system profiler's JSON reports) and completes exactly once with its collector
// text (HardwareCollectorTexts.h) or an error. With a system profiler among the neighbours (the
// agent's own Linux one), the query is answered by it on a background queue and the answer is
// handled on the helper's queue, where the parsing and the completion run; its error is logged.
// Without one, the query runs as a system command ("scutil", "system_profiler … -json") as root
// through the helper tool:
// - "/usr/bin/env" not executable: domain "InvalidShellCommand", code 0, "Invalid shell
//   command", on the calling thread before the collector returns; nothing is run or logged;
// - no helper proxy: its error, logged, also on the calling thread before returning;
// - otherwise the helper's reply (or its time-out) is handled on the helper's queue.
// Collectors keep nothing between calls and may be started together from any thread; each call
// runs its own command.
//
// The compliance reports: the uptime check reports its status ("UptimeComplianceStatus") to the
// server only when it differs from the one the server last acknowledged, and stores it only when
// the server answers with an empty reply; a failed or refused report stores nothing, so the next
// check sends it again. Status keys are written to the preferences file at once.
//
// The hardware rule: the baseline save collects the watched hardware types and keeps their texts
// under "ComplianceValues"; the check collects them again and reports what differs. Both may be
// started from any thread; their collections run side by side, and every result is gathered, and
// the baseline stored or the report made, on the helper's queue. A type whose collector fails
// counts as unchanged; when no watched type could be read at all, nothing is reported, as a check
// that saw no hardware cannot say it is unchanged. The helper must outlive the collections it
// starts (the agent's is `shared()`, kept for the life of the process).
namespace corvane::inventory {

// Posts a device-service XML request (MDMService::post in the agent), naming `sourceFunction` in
// its log lines; the completion gets the reply text or the failure, once, on any thread.
using ComplianceReportPost = std::function<void(
    const std::string& endpoint, const std::string& xmlBody, const std::string& sourceFunction,
    std::function<void(Result<std::string>)> completion)>;

class ComplienceJobNHelper : public UptimeAndHardwareChecks {
  public:
    using Completion = std::function<void(Result<std::string>)>;
    // Receives a changed entry, or nothing when the type is unchanged.
    using ComparisonCompletion = std::function<void(std::optional<std::string>)>;

    struct Neighbours {
        HelperProxySource* helper = nullptr;
        // Checked for execute permission before anything is run as root.
        std::string envProgram = "/usr/bin/env";
        // Answers the queries in place of the helper tool's commands when set.
        std::shared_ptr<const profiler::SystemProfiler> profiler = nullptr;
        // The helper's queue, serial: where answers are handled and results gathered, never the
        // main queue, so a held display stops no compliance report. None: a queue of its own.
        std::shared_ptr<DispatchQueue> queue = nullptr;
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

    // The agent's one instance, the last the wiring set; used before that, it stops the process
    // (a programming error).
    static ComplienceJobNHelper& shared();
    // Kept for the life of the process, as a helper set earlier is.
    static void setShared(std::shared_ptr<ComplienceJobNHelper> helper);

    // The uptime rule: compliant (1) when the time since the last start is at most `time`
    // periods ("Immediately" 0 s, "Minutes", "Hours", "Days", "Months" of 30 days; any other
    // word is logged and counts as "Immediately"; a limit beyond the 64-bit range is clamped).
    // An unreadable boot time counts as compliant. Runs on the caller's thread.
    void checkUptimeCompliant(std::int64_t time, const std::string& period) override;
    // Collects every named type ("SystemName", "RAM", "UEFI", "DiskDrive", "Display", "GPU",
    // "Battery", "Processor", "Motherboard"; other names are logged and skipped) and replaces the
    // baseline with the texts that could be read; then `completion` runs once on the helper's
    // queue.
    void saveHardwareComplianceDataList(const std::vector<std::string>& hardwareTypes,
                                        std::function<void()> completion);
    // Compares each named type with the baseline (a type that cannot be collected counts as
    // unchanged) and reports rule 28 when the status differs from the acknowledged one; with no
    // type read at all, reports nothing.
    void checkHardwareCompliance(const std::vector<std::string>& hardwareTypes) override;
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

    // The parsing steps, on the helper's queue after a reply; each completes at once.
    static void parseRamOutput(const std::string& output, const Completion& completion);
    static void handleDisplayExecutionResult(const Result<std::string>& result,
                                             const Completion& completion);
    static void handleDisplaySuccess(const std::string& output, const Completion& completion);
    static void handlegpuExecutionResult(const Result<std::string>& result,
                                         const Completion& completion);
    static void processgpuOutput(const std::string& output, const Completion& completion);
    static void parseProcessorJSON(const std::string& output, const Completion& completion);

    // What a collector does on the helper's queue with the helper's reply.
    using ReplyHandler = std::function<void(const Result<std::string>&, const Completion&)>;

    // A JSON object or an array of objects from collector text; nothing (logged) otherwise.
    static std::optional<nlohmann::json> decodeJSONData(const std::string& bytes,
                                                        const std::string& key);

  private:
    // The check of one type; `leave` runs on the helper's queue after `completion`, told whether
    // the type could be read, or alone for a type without a collector.
    void fetchAndCompareHardwareInfo(const std::string& type, std::function<void(bool read)> leave,
                                     ComparisonCompletion completion) const;
    // True when the collector's result could be compared with the baseline.
    bool handleResult(const Result<std::string>& result, const std::string& expectedKey,
                      const ComparisonCompletion& completion) const;
    static void processDecodedData(const std::string& value, const std::string& expectedKey,
                                   const nlohmann::json& expectedValue,
                                   const ComparisonCompletion& completion);
    void serializeAndSaveResults(const nlohmann::json& results) const;
    std::optional<nlohmann::json> readHardwareComplianceData() const;
    // Starts the collector of `type`; false when there is none.
    bool collect(const std::string& type, Completion completion) const;
    // Sends the report when the status stored under `key` is an integer other than `status`.
    void reportIfChanged(const char* key, int status, const std::string& affectedArea,
                         int complianceId) const;

    // Steps 1 to 5 of every collector: the profiler's answer to `dataType` (empty: the computer
    // name), or the checks, proxy and the root run; then `handle` on the helper's queue with the
    // answer or reply as a result.
    void run(const std::string& name, const std::string& dataType, ReplyHandler handle,
             Completion completion) const;

    Neighbours neighbours_;
    Reporting reporting_;
};

}  // namespace corvane::inventory
