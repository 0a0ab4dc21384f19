#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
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
namespace corvane::inventory {

class ComplienceJobNHelper {
  public:
    using Completion = std::function<void(Result<std::string>)>;

    struct Neighbours {
        HelperProxySource* helper = nullptr;
        // Checked for execute permission before anything is run as root.
        std::string envProgram = "/usr/bin/env";
    };

    explicit ComplienceJobNHelper(Neighbours neighbours);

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
};

}  // namespace corvane::inventory
