#include "Corvane_Agent/inventory/USBBlockHandler.h"

#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/defaults/PlistFile.h"

namespace corvane::inventory {

namespace {

constexpr const char* kDiskutilPath = "/usr/sbin/diskutil";
// What /usr/bin/env answers for a program it cannot find or cannot run.
constexpr int kNotFoundStatus = 127;
constexpr int kNotRunnableStatus = 126;

std::string diskutilName() {
    return std::filesystem::path(kDiskutilPath).filename().string();
}

// One disk-utility run with the time limit; a run that could not start, timed out or was ended by
// a signal has failed.
struct DiskutilRun {
    bool started = false;
    std::string startError;
    bool succeeded = false;
    std::string output;
};

DiskutilRun runDiskutil(process::ProcessRunner& runner, std::vector<std::string> arguments,
                        bool standardOutputOnly) {
    process::RunRequest request;
    request.arguments.push_back(diskutilName());
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.resolution = process::Resolution::likeEnv;
    request.discardErrorOutput = standardOutputOnly;
    request.timeout = kDiskutilTimeout;
    auto result = runner.run(request);
    DiskutilRun run;
    if (!result) {
        run.startError = result.error().description;
        return run;
    }
    const auto& termination = result->termination;
    if (!termination.bySignal && !result->timedOut &&
        (termination.status == kNotFoundStatus || termination.status == kNotRunnableStatus)) {
        run.startError = "env: " + diskutilName() + ": " +
                         (termination.status == kNotFoundStatus ? "No such file or directory"
                                                                : "Permission denied");
        return run;
    }
    run.started = true;
    run.succeeded = !result->timedOut && !termination.bySignal && termination.status == 0;
    if (!result->timedOut) {
        run.output = std::move(result->output);
    }
    return run;
}

std::string listText(const std::vector<volumes::MountedVolume>& volumes) {
    std::string text = "[";
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        text += (i == 0 ? "" : ", ") + volumes[i].url.absoluteString();
    }
    return text + "]";
}

}  // namespace

USBBlockEnvironment USBBlockEnvironment::system(Clock& clock) {
    USBBlockEnvironment environment;
    environment.volumes = std::make_shared<volumes::MountTable>();
    environment.runner = std::make_shared<process::SystemProcessRunner>(clock);
    environment.clock = &clock;
    return environment;
}

USBBlockHandler::USBBlockHandler(USBBlockEnvironment environment)
    : environment_(std::move(environment)) {}

void USBBlockHandler::ejectAllUSBsAtLaunch() {
    if (isMainThread()) {
        environment_.pool->async(
            [environment = environment_] { USBBlockHandler(environment).scanMountedVolumes(); });
        return;
    }
    scanMountedVolumes();
}

void USBBlockHandler::scanMountedVolumes() {
    const auto volumes = environment_.volumes->mountedVolumes();
    if (!volumes || volumes->empty()) {
        return;
    }
    LOG_INFO("mountedVolumes on:", listText(*volumes));
    for (const auto& volume : *volumes) {
        ejectIfUSBVolume(volume);
    }
}

void USBBlockHandler::ejectIfUSBVolume(const volumes::MountedVolume& volume) {
    const std::string address = volume.url.absoluteString();
    if (address.find("file:///System/") != std::string::npos) {
        return;
    }
    if (!volume.removable || !volume.ejectable) {
        return;
    }
    const DiskDescription description = parseDiskInfo(diskutilInfo(address));
    const auto deviceNode = description.find("DeviceNode");
    const auto busProtocol = description.find("BusProtocol");
    const auto ejectable = description.find("Ejectable");
    if (deviceNode == description.end() || busProtocol == description.end() ||
        ejectable == description.end()) {
        return;
    }
    if (busProtocol->second.find("USB") != std::string::npos && ejectable->second == "Yes") {
        ejectAndRemoveForcefully(volume.url, deviceNode->second);
    }
}

std::string USBBlockHandler::diskutilInfo(const std::string& address) {
    DiskutilRun run = runDiskutil(*environment_.runner, {"info", "-plist", address},
                                  /*standardOutputOnly=*/true);
    if (!run.started) {
        std::cout << "Error running diskutil: " << run.startError << std::endl;
        return "";
    }
    return isValidUtf8(run.output) ? std::move(run.output) : std::string();
}

DiskDescription USBBlockHandler::parseDiskInfo(const std::string& text) {
    auto parsed = parsePlist(text);
    if (!parsed) {
        std::cout << "Error reading plist: " << parsed.error().description << std::endl;
        return {};
    }
    const auto* dictionary = parsed->getIf<PlistDictionary>();
    if (dictionary == nullptr) {
        return {};
    }
    DiskDescription description;
    const auto copyText = [&](const char* key) {
        const auto entry = dictionary->find(key);
        if (entry != dictionary->end()) {
            if (const auto* value = entry->second.getIf<PlistValue::Text>()) {
                description[key] = *value;
            }
        }
    };
    if (const auto entry = dictionary->find("Ejectable"); entry != dictionary->end()) {
        if (const auto* flag = entry->second.getIf<PlistValue::Boolean>()) {
            description["Ejectable"] = *flag ? "Yes" : "No";
        }
    }
    copyText("BusProtocol");
    copyText("DeviceNode");
    return description;
}

void USBBlockHandler::ejectAndRemoveForcefully(const Url& volumeURL,
                                               const std::string& deviceNode) {
    const std::string name = volumeURL.lastPathComponent();
    const DiskutilRun unmount =
        runDiskutil(*environment_.runner, {"unmount", "force", volumeURL.filePath().string()},
                    /*standardOutputOnly=*/false);
    if (!unmount.succeeded) {
        LOG_INFO("Failed to forcefully unmount: " + name);
        return;
    }
    environment_.pool->asyncAfter(
        *environment_.clock, kEjectDelay, [runner = environment_.runner, name, deviceNode] {
            LOG_INFO("Forcefully unmounted: " + name);
            const DiskutilRun eject =
                runDiskutil(*runner, {"eject", deviceNode}, /*standardOutputOnly=*/false);
            if (eject.succeeded) {
                LOG_INFO("Successfully detached: " + name);
            } else {
                LOG_INFO("Failed to detach: " + name);
            }
        });
}

}  // namespace corvane::inventory
