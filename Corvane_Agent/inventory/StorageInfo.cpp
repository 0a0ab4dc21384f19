#include "Corvane_Agent/inventory/StorageInfo.h"

#include <concepts>
#include <type_traits>

#include "Corvane_Agent/inventory/ProfilerJson.h"

namespace corvane::inventory {

// The field lists that decoding and encoding walk, for a record and for a const one.
template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, StorageInfo>
void visitFields(Self& self, Visitor& visit) {
    visit.field("SPStorageDataType", self.spStorageDataType);
}

// A volume's keys are read in the report's key order, which is not the field order.
template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, SPStorageDataType>
void visitFields(Self& self, Visitor& visit) {
    visit.field("_name", self.name);
    visit.field("bsd_name", self.bsdName);
    visit.field("file_system", self.fileSystem);
    visit.field("free_space_in_bytes", self.freeSpaceInBytes);
    visit.field("ignore_ownership", self.ignoreOwnership);
    visit.field("mount_point", self.mountPoint);
    visit.field("physical_drive", self.physicalDrive);
    visit.field("size_in_bytes", self.sizeInBytes);
    visit.field("volume_uuid", self.volumeUUID);
    visit.field("writable", self.writable);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, PhysicalDrive>
void visitFields(Self& self, Visitor& visit) {
    visit.field("device_name", self.deviceName);
    visit.field("is_internal_disk", self.isInternalDisk);
    visit.field("media_name", self.mediaName);
    visit.field("medium_type", self.mediumType);
    visit.field("partition_map_type", self.partitionMapType);
    visit.field("protocol", self.physicalDriveProtocol);
    visit.field("smart_status", self.smartStatus);
}

Result<StorageInfo> StorageInfo::decode(std::string_view json) {
    return profiler_json::decodeDocument<StorageInfo>(json);
}

nlohmann::ordered_json StorageInfo::encode() const {
    return profiler_json::Encoder::record(*this);
}

}  // namespace corvane::inventory
