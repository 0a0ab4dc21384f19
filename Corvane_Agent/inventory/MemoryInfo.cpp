#include "Corvane_Agent/inventory/MemoryInfo.h"

#include <concepts>
#include <type_traits>

#include "Corvane_Agent/inventory/ProfilerJson.h"

namespace corvane::inventory {

// The field lists that decoding and encoding walk, for a record and for a const one.
template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, MemoryInfo>
void visitFields(Self& self, Visitor& visit) {
    visit.field("SPMemoryDataType", self.spMemoryDataType);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, MemoryInfo::SPMemoryDataType>
void visitFields(Self& self, Visitor& visit) {
    visit.field("_items", self.items);
    visit.field("dimm_manufacturer", self.dimmManufacturer);
    visit.field("dimm_type", self.dimmType);
    visit.field("SPMemoryDataType", self.spMemoryDataType);
    visit.field("_name", self.name);
    visit.field("global_ecc_state", self.globalEccState);
    visit.field("is_memory_upgradeable", self.isMemoryUpgradeable);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, MemoryInfo::SPMemoryDataType::MemoryItem>
void visitFields(Self& self, Visitor& visit) {
    visit.field("_name", self.name);
    visit.field("dimm_manufacturer", self.dimmManufacturer);
    visit.field("dimm_part_number", self.dimmPartNumber);
    visit.field("dimm_serial_number", self.dimmSerialNumber);
    visit.field("dimm_size", self.dimmSize);
    visit.field("dimm_speed", self.dimmSpeed);
    visit.field("dimm_status", self.dimmStatus);
    visit.field("dimm_type", self.dimmType);
}

Result<MemoryInfo> MemoryInfo::decode(std::string_view json) {
    return profiler_json::decodeDocument<MemoryInfo>(json);
}

nlohmann::ordered_json MemoryInfo::encode() const {
    return profiler_json::Encoder::record(*this);
}

}  // namespace corvane::inventory
