#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"

#include <memory>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/inventory/HardwareCollectorTexts.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/RuvuvuzuError.h"

namespace corvane::inventory {

namespace {

const std::string kHardwareReport = "SPHardwareDataType";
const std::string kDisplaysReport = "SPDisplaysDataType";

void logComplianceLine(std::string_view function, const std::string& message) {
    Logger::shared().log(LogLevel::INFO, __FILE__, function, __LINE__, message);
}

using Step = void (*)(const std::string& output, const ComplienceJobNHelper::Completion&);

// A failed reply is logged under `name` and ends the collection; output goes to `parse`.
void finish(std::string_view name, const Result<std::string>& result,
            const ComplienceJobNHelper::Completion& completion, Step parse) {
    if (!result) {
        logComplianceLine(name, "Error executing script " + std::string(name) + ": " +
                                    result.error().description);
        completion(result.error());
        return;
    }
    parse(result.value(), completion);
}

// The reply handling of a collector.
ComplienceJobNHelper::ReplyHandler handledBy(std::string name, Step parse) {
    return [name = std::move(name), parse](const Result<std::string>& result,
                                           const ComplienceJobNHelper::Completion& completion) {
        finish(name, result, completion, parse);
    };
}

// A parsing step that completes with the collector text made by `Text`.
template <Result<std::string> (*Text)(const std::string&)>
void completeWith(const std::string& output, const ComplienceJobNHelper::Completion& completion) {
    completion(Text(output));
}

Result<std::string> systemNameText(const std::string& output) {
    return collector_text::systemName(output);
}

}  // namespace

void ComplienceJobNHelper::run(const std::string& name, const std::string& dataType,
                               ReplyHandler handle, Completion completion) const {
    if (neighbours_.profiler) {
        // Listing tools may take a while: never on the main queue.
        DispatchQueue::global().async([profiler = neighbours_.profiler, queue = neighbours_.queue,
                                       dataType, handle = std::move(handle),
                                       completion = std::move(completion)]() mutable {
            Result<std::string> answer =
                dataType.empty() ? profiler->computerName() : profiler->report(dataType);
            queue->async([answer = std::move(answer), handle = std::move(handle),
                          completion = std::move(completion)] { handle(answer, completion); });
        });
        return;
    }
    std::vector<std::string> arguments = {"scutil", "--get", "ComputerName"};
    if (!dataType.empty()) {
        arguments = {"system_profiler", dataType, "-json"};
    }
    if (!Utility::isExecutableCommand(neighbours_.envProgram)) {
        completion(Error{"InvalidShellCommand", 0, "Invalid shell command"});
        return;
    }
    auto proxy = neighbours_.helper != nullptr
                     ? neighbours_.helper->getRemote()
                     : Result<std::shared_ptr<HelperProtocol>>(
                           RuvuvuzuError::helperConnection("Unknown Error").toError());
    if (!proxy) {
        logComplianceLine(name,
                          "Error executing script " + name + ": " + proxy.error().description);
        completion(proxy.error());
        return;
    }
    HelperCallOptions options;
    options.timeout = kHardwareCollectorTimeout;
    proxy.value()->executeScriptAt(
        std::move(arguments),
        [queue = neighbours_.queue, handle = std::move(handle),
         completion = std::move(completion)](HelperScriptReply reply) mutable {
            queue->async([result = textReplyResult(reply), handle = std::move(handle),
                          completion = std::move(completion)] { handle(result, completion); });
        },
        options);
}

void ComplienceJobNHelper::systemNameInfo(Completion completion) const {
    run("systemNameInfo", "", handledBy("systemNameInfo", completeWith<systemNameText>),
        std::move(completion));
}

void ComplienceJobNHelper::ramInfo(Completion completion) const {
    run("ramInfo", "SPMemoryDataType", handledBy("ramInfo", parseRamOutput), std::move(completion));
}

void ComplienceJobNHelper::uefiInfo(Completion completion) const {
    run("uefiInfo", kHardwareReport, handledBy("uefiInfo", completeWith<collector_text::uefi>),
        std::move(completion));
}

void ComplienceJobNHelper::storageInfo(Completion completion) const {
    run("storageInfo", "SPStorageDataType",
        handledBy("storageInfo", completeWith<collector_text::storage>), std::move(completion));
}

void ComplienceJobNHelper::displayInfo(Completion completion) const {
    run("displayInfo", kDisplaysReport, handleDisplayExecutionResult, std::move(completion));
}

void ComplienceJobNHelper::gpuInfo(Completion completion) const {
    run("gpuInfo", kDisplaysReport, handlegpuExecutionResult, std::move(completion));
}

void ComplienceJobNHelper::batteryInfo(Completion completion) const {
    run("batteryInfo", "SPPowerDataType",
        handledBy("batteryInfo", completeWith<collector_text::battery>), std::move(completion));
}

void ComplienceJobNHelper::processorInfo(Completion completion) const {
    run("processorInfo", kHardwareReport, handledBy("processorInfo", parseProcessorJSON),
        std::move(completion));
}

void ComplienceJobNHelper::motherboardInfo(Completion completion) const {
    run("motherboardInfo", kHardwareReport,
        handledBy("motherboardInfo", completeWith<collector_text::motherboard>),
        std::move(completion));
}

void ComplienceJobNHelper::parseRamOutput(const std::string& output, const Completion& completion) {
    completion(collector_text::ram(output));
}

void ComplienceJobNHelper::handleDisplayExecutionResult(const Result<std::string>& result,
                                                        const Completion& completion) {
    finish("handleDisplayExecutionResult", result, completion, handleDisplaySuccess);
}

void ComplienceJobNHelper::handleDisplaySuccess(const std::string& output,
                                                const Completion& completion) {
    completion(collector_text::display(output));
}

void ComplienceJobNHelper::handlegpuExecutionResult(const Result<std::string>& result,
                                                    const Completion& completion) {
    finish("handlegpuExecutionResult", result, completion, processgpuOutput);
}

void ComplienceJobNHelper::processgpuOutput(const std::string& output,
                                            const Completion& completion) {
    completion(collector_text::gpu(output));
}

void ComplienceJobNHelper::parseProcessorJSON(const std::string& output,
                                              const Completion& completion) {
    completion(collector_text::processor(output));
}

}  // namespace corvane::inventory
