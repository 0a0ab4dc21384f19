#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

// The graphics report that "system_profiler SPDisplaysDataType -json" prints, as plain data: one
// record per graphics processor, its displays, and a display's DisplayPort link. Every field
// comes from its own key (ProfilerJson.h has the reading rules); the link's `name` is required.
// Values; safe to copy between threads.
namespace corvane::inventory {

struct DisplayAndGPUInfo {
    struct SPDisplaysNdrv {
        struct SPDisplaysDisplayportDevice {
            std::string name;
            std::optional<std::string> spdisplaysDisplayportCurrentBandwidth;
            std::optional<std::string> spdisplaysDisplayportCurrentLanes;
            std::optional<std::string> spdisplaysDisplayportCurrentSpread;
            std::optional<std::string> spdisplaysDisplayportDPCDVersion;
            std::optional<std::string> spdisplaysDisplayportErrorsLane0;
            std::optional<std::string> spdisplaysDisplayportErrorsLane1;
            std::optional<std::string> spdisplaysDisplayportErrorsLane2;
            std::optional<std::string> spdisplaysDisplayportErrorsLane3;
            std::optional<std::string> spdisplaysDisplayportHdcpCapability;
            std::optional<std::string> spdisplaysDisplayportMaxBandwidth;
            std::optional<std::string> spdisplaysDisplayportMaxLanes;
            std::optional<std::string> spdisplaysDisplayportMaxSpread;
            std::optional<std::string> spdisplaysDisplayportSinkAsciiName;
            std::optional<std::string> spdisplaysDisplayportSinkChipVersion;
            std::optional<std::string> spdisplaysDisplayportSinkCount;
            std::optional<std::string> spdisplaysDisplayportSinkSwVersion;
            std::optional<std::string> spdisplaysDisplayportSinkVendor;
            std::optional<std::string> spdisplaysDisplayportValidErrorLane0;
            std::optional<std::string> spdisplaysDisplayportValidErrorLane1;
            std::optional<std::string> spdisplaysDisplayportValidErrorLane2;
            std::optional<std::string> spdisplaysDisplayportValidErrorLane3;

            bool operator==(const SPDisplaysDisplayportDevice&) const = default;
        };

        std::optional<std::string> spdisplaysDisplaySerialNumber;
        std::optional<std::string> ioDisplayEDID;
        std::optional<std::string> name;
        std::optional<std::string> spdisplaysDisplayProductID;
        std::optional<std::string> spdisplaysDisplaySerialNumber2;
        std::optional<std::string> spdisplaysDisplayVendorID;
        std::optional<std::string> spdisplaysDisplayWeek;
        std::optional<std::string> spdisplaysDisplayYear;
        std::optional<std::string> spdisplaysDisplayID;
        std::optional<std::string> spdisplaysDisplayPath;
        std::optional<SPDisplaysDisplayportDevice> spdisplaysDisplayportDevice;
        std::optional<std::string> spdisplaysDisplayRegID;
        std::optional<std::string> spdisplaysEdid;
        std::optional<std::string> spdisplaysPixels;
        std::optional<std::string> spdisplaysResolution;
        std::optional<std::string> spdisplaysAmbientBrightness;
        std::optional<std::string> spdisplaysConnectionType;
        std::optional<std::string> spdisplaysDepth;
        std::optional<std::string> spdisplaysDisplayType;
        std::optional<std::string> spdisplaysMain;
        std::optional<std::string> spdisplaysMirror;
        std::optional<std::string> spdisplaysOnline;
        std::optional<std::string> spdisplaysPixelresolution;

        bool operator==(const SPDisplaysNdrv&) const = default;
    };

    struct SPDisplayDataType {
        std::optional<std::string> spdisplaysMtlgpufamilysupport;
        std::optional<std::string> name;
        std::optional<std::string> spdisplaysVram;
        std::optional<std::string> spdisplaysDeviceID;
        std::optional<std::string> spdisplaysMetalfamily;
        std::optional<std::vector<SPDisplaysNdrv>> spdisplaysNdrvs;
        std::optional<std::string> sppciCores;
        std::optional<std::string> spdisplaysRevisionID;
        std::optional<std::string> spdisplaysVendor;
        std::optional<std::string> spdisplaysVramShared;
        std::optional<std::string> sppciBus;
        std::optional<std::string> sppciDeviceType;
        std::optional<std::string> sppciModel;

        bool operator==(const SPDisplayDataType&) const = default;
    };

    std::optional<std::vector<SPDisplayDataType>> spDisplaysDataType;

    bool operator==(const DisplayAndGPUInfo&) const = default;

    // The whole report, or the error that made it fail (kErrorDomain of ProfilerJson.h).
    static Result<DisplayAndGPUInfo> decode(std::string_view json);
    // The keys in field order, absent fields left out; the link's name always written.
    nlohmann::ordered_json encode() const;
};

}  // namespace corvane::inventory
