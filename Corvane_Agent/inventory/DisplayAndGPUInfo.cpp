#include "Corvane_Agent/inventory/DisplayAndGPUInfo.h"

#include <concepts>
#include <type_traits>

#include "Corvane_Agent/inventory/ProfilerJson.h"

namespace corvane::inventory {

// The field lists that decoding and encoding walk, for a record and for a const one.
template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, DisplayAndGPUInfo>
void visitFields(Self& self, Visitor& visit) {
    visit.field("SPDisplaysDataType", self.spDisplaysDataType);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, DisplayAndGPUInfo::SPDisplayDataType>
void visitFields(Self& self, Visitor& visit) {
    visit.field("spdisplays_mtlgpufamilysupport", self.spdisplaysMtlgpufamilysupport);
    visit.field("_name", self.name);
    visit.field("_spdisplays_vram", self.spdisplaysVram);
    visit.field("spdisplays_device-id", self.spdisplaysDeviceID);
    visit.field("spdisplays_metalfamily", self.spdisplaysMetalfamily);
    visit.field("spdisplays_ndrvs", self.spdisplaysNdrvs);
    visit.field("sppci_cores", self.sppciCores);
    visit.field("spdisplays_revision-id", self.spdisplaysRevisionID);
    visit.field("spdisplays_vendor", self.spdisplaysVendor);
    visit.field("spdisplays_vram_shared", self.spdisplaysVramShared);
    visit.field("sppci_bus", self.sppciBus);
    visit.field("sppci_device_type", self.sppciDeviceType);
    visit.field("sppci_model", self.sppciModel);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, DisplayAndGPUInfo::SPDisplaysNdrv>
void visitFields(Self& self, Visitor& visit) {
    visit.field("_spdisplays_display-serial-number", self.spdisplaysDisplaySerialNumber);
    visit.field("_IODisplayEDID", self.ioDisplayEDID);
    visit.field("_name", self.name);
    visit.field("_spdisplays_display-product-id", self.spdisplaysDisplayProductID);
    visit.field("_spdisplays_display-serial-number2", self.spdisplaysDisplaySerialNumber2);
    visit.field("_spdisplays_display-vendor-id", self.spdisplaysDisplayVendorID);
    visit.field("_spdisplays_display-week", self.spdisplaysDisplayWeek);
    visit.field("_spdisplays_display-year", self.spdisplaysDisplayYear);
    visit.field("_spdisplays_displayID", self.spdisplaysDisplayID);
    visit.field("_spdisplays_displayPath", self.spdisplaysDisplayPath);
    visit.field("_spdisplays_displayport_device", self.spdisplaysDisplayportDevice);
    visit.field("_spdisplays_displayRegID", self.spdisplaysDisplayRegID);
    visit.field("_spdisplays_edid", self.spdisplaysEdid);
    visit.field("_spdisplays_pixels", self.spdisplaysPixels);
    visit.field("_spdisplays_resolution", self.spdisplaysResolution);
    visit.field("spdisplays_ambient_brightness", self.spdisplaysAmbientBrightness);
    visit.field("spdisplays_connection_type", self.spdisplaysConnectionType);
    visit.field("spdisplays_depth", self.spdisplaysDepth);
    visit.field("spdisplays_display_type", self.spdisplaysDisplayType);
    visit.field("spdisplays_main", self.spdisplaysMain);
    visit.field("spdisplays_mirror", self.spdisplaysMirror);
    visit.field("spdisplays_online", self.spdisplaysOnline);
    visit.field("spdisplays_pixelresolution", self.spdisplaysPixelresolution);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>,
                      DisplayAndGPUInfo::SPDisplaysNdrv::SPDisplaysDisplayportDevice>
void visitFields(Self& self, Visitor& visit) {
    visit.field("_name", self.name);
    visit.field("spdisplays_displayport_current_bandwidth",
                self.spdisplaysDisplayportCurrentBandwidth);
    visit.field("spdisplays_displayport_current_lanes", self.spdisplaysDisplayportCurrentLanes);
    visit.field("spdisplays_displayport_current_spread", self.spdisplaysDisplayportCurrentSpread);
    visit.field("spdisplays_displayport_DPCD_version", self.spdisplaysDisplayportDPCDVersion);
    visit.field("spdisplays_displayport_errors_lane0", self.spdisplaysDisplayportErrorsLane0);
    visit.field("spdisplays_displayport_errors_lane1", self.spdisplaysDisplayportErrorsLane1);
    visit.field("spdisplays_displayport_errors_lane2", self.spdisplaysDisplayportErrorsLane2);
    visit.field("spdisplays_displayport_errors_lane3", self.spdisplaysDisplayportErrorsLane3);
    visit.field("spdisplays_displayport_hdcp_capability", self.spdisplaysDisplayportHdcpCapability);
    visit.field("spdisplays_displayport_max_bandwidth", self.spdisplaysDisplayportMaxBandwidth);
    visit.field("spdisplays_displayport_max_lanes", self.spdisplaysDisplayportMaxLanes);
    visit.field("spdisplays_displayport_max_spread", self.spdisplaysDisplayportMaxSpread);
    visit.field("spdisplays_displayport_sink_ascii_name", self.spdisplaysDisplayportSinkAsciiName);
    visit.field("spdisplays_displayport_sink_chip_version",
                self.spdisplaysDisplayportSinkChipVersion);
    visit.field("spdisplays_displayport_sink_count", self.spdisplaysDisplayportSinkCount);
    visit.field("spdisplays_displayport_sink_sw_version", self.spdisplaysDisplayportSinkSwVersion);
    visit.field("spdisplays_displayport_sink_vendor", self.spdisplaysDisplayportSinkVendor);
    visit.field("spdisplays_displayport_valid_error_lane0",
                self.spdisplaysDisplayportValidErrorLane0);
    visit.field("spdisplays_displayport_valid_error_lane1",
                self.spdisplaysDisplayportValidErrorLane1);
    visit.field("spdisplays_displayport_valid_error_lane2",
                self.spdisplaysDisplayportValidErrorLane2);
    visit.field("spdisplays_displayport_valid_error_lane3",
                self.spdisplaysDisplayportValidErrorLane3);
}

Result<DisplayAndGPUInfo> DisplayAndGPUInfo::decode(std::string_view json) {
    return profiler_json::decodeDocument<DisplayAndGPUInfo>(json);
}

nlohmann::ordered_json DisplayAndGPUInfo::encode() const {
    return profiler_json::Encoder::record(*this);
}

}  // namespace corvane::inventory
