#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/process/ProcessRunner.h"

// The machine's hardware reports: the layer that stands for the system's profiler tool and its
// computer-name query. Each report is the JSON text the profiler prints for one data type, built
// from Linux sources, so that the code that parses the profiler's reports reads them as they are.
//
// Sources, all files read under the root folder (paths::rootFolder() at each call, "/" on a real
// machine):
//   "SPHardwareDataType": one "hardware_overview" entry from /sys/class/dmi/id (product, SKU,
//     family, serial, UUID, firmware version), /proc/cpuinfo (model, logical and physical cores,
//     packages), /sys/devices/system/cpu/cpu0/cpufreq (top speed) and /proc/meminfo (memory).
//   "SPMemoryDataType": one entry named "SPMemoryDataType" with the total of /proc/meminfo, and
//     under "_items" the installed modules that `dmidecode -t memory` lists; where dmidecode is
//     missing or finds no firmware tables (a container), or lists no module, there are none.
//   "SPStorageDataType": one entry per mounted file system of `lsblk -J -b -o …`, the one
//     mounted on "/" first, each with the whole disk it lies on as "physical_drive".
//   "SPDisplaysDataType": one entry per display controller of `lspci -mm -nn`, each with the
//     connected outputs of its /sys/class/drm card that have an EDID as "spdisplays_ndrvs".
//   "SPPowerDataType": an entry per battery and per mains supply of /sys/class/power_supply.
// The computer name is the static host name (/etc/hostname), or the kernel's when that is
// missing or empty.
//
// Values are Linux values (a DMI product name, an lsblk model, a PCI vendor name); a fact the
// sources lack is left out of its record. A tool that cannot be run or fails, or a required
// source that cannot be read (/proc/cpuinfo, /proc/meminfo), fails the report: a report never
// stands for hardware that could not be looked at. Files and tools are read without a lock;
// any number of threads may ask at once.
namespace corvane::profiler {

// Errors of this layer: domain kErrorDomain, code a Failure.
inline constexpr const char* kErrorDomain = "CorvaneProfiler";
enum class Failure {
    unknownDataType = 1,   // not one of the five reports
    sourceUnreadable = 2,  // a required file is missing or unreadable
    toolFailed = 3,        // a listing tool could not be run, timed out or failed
};

class SystemProfiler {
  public:
    // Reads the kernel's host name; an error when it cannot.
    using HostNameSource = std::function<Result<std::string>()>;

    // Listing tools run through `runner`, looked up on PATH.
    explicit SystemProfiler(std::shared_ptr<process::ProcessRunner> runner,
                            HostNameSource hostName = kernelHostName());

    // The JSON report of `dataType` ("SPHardwareDataType", …).
    Result<std::string> report(std::string_view dataType) const;
    // The computer name followed by a line break, as the name query prints it: the static host
    // name of /etc/hostname (its first line that is neither blank nor a "#" comment), else the
    // kernel's.
    Result<std::string> computerName() const;

    // gethostname(2).
    static HostNameSource kernelHostName();

  private:
    std::shared_ptr<process::ProcessRunner> runner_;
    HostNameSource hostName_;
};

}  // namespace corvane::profiler
