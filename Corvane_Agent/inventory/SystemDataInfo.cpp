#include "Corvane_Agent/inventory/SystemDataInfo.h"

#include <concepts>
#include <type_traits>

namespace corvane::inventory {

// The field lists that decoding and encoding walk, for a record and for a const one.
template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, SystemDataInfo>
void visitFields(Self& self, Visitor& visit) {
    visit.field("SPHardwareDataType", self.spHardwareDataType);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, SystemDataInfo::SPHardwareDataType>
void visitFields(Self& self, Visitor& visit) {
    visit.field("activation_lock_status", self.activationLockStatus);
    visit.field("chip_type", self.chipType);
    visit.field("model_number", self.modelNumber);
    visit.field("_name", self.name);
    visit.field("boot_rom_version", self.bootRomVersion);
    visit.field("cpu_type", self.cpuType);
    visit.field("current_processor_speed", self.currentProcessorSpeed);
    visit.field("l2_cache_core", self.l2CacheCore);
    visit.field("l3_cache", self.l3Cache);
    visit.field("machine_model", self.machineModel);
    visit.field("machine_name", self.machineName);
    visit.field("number_processors", self.numberProcessors);
    visit.field("os_loader_version", self.osLoaderVersion);
    visit.field("packages", self.packages);
    visit.field("physical_memory", self.physicalMemory);
    visit.field("platform_cpu_htt", self.platformCpuHtt);
    visit.field("platform_UUID", self.platformUUID);
    visit.field("provisioning_UDID", self.provisioningUDID);
    visit.field("serial_number", self.serialNumber);
    visit.field("SMC_version_system", self.smcVersionSystem);
}

Result<SystemDataInfo> SystemDataInfo::decode(std::string_view json) {
    return profiler_json::decodeDocument<SystemDataInfo>(json);
}

nlohmann::ordered_json SystemDataInfo::encode() const {
    return profiler_json::Encoder::record(*this);
}

}  // namespace corvane::inventory
