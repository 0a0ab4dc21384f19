#include "Corvane_Agent/wiring/SlotForwarders.h"

#include <utility>

#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/wiring/AgentDeps.h"

namespace corvane::wiring {

void RemoteSupportSlot::handleRemoteSupportRequest(const std::optional<std::string>& make,
                                                   const std::optional<std::string>& sessionId,
                                                   const std::string& socketGuid,
                                                   const std::string& peerId,
                                                   const std::string& roomId,
                                                   const std::string& signallingServer) {
    deps_.remoteSupport()->handleRemoteSupportRequest(make, sessionId, socketGuid, peerId, roomId,
                                                      signallingServer);
}
void RemoteSupportSlot::setRemoteSupportOption(int option) {
    deps_.remoteSupport()->setRemoteSupportOption(option);
}
void RemoteSupportSlot::uploadFile(const std::string& guid, const std::string& path,
                                   const std::string& rangeHeader,
                                   const std::string& isZipAllDownloads) {
    deps_.remoteSupport()->uploadFile(guid, path, rangeHeader, isZipAllDownloads);
}

std::shared_ptr<shell::DeviceInventory> InventorySlot::target() {
    return deps_.inventory();
}

void LoginPluginSlot::checkOSLoginProfileDataExist(const PlistDictionary& configuration) {
    deps_.loginPlugin()->checkOSLoginProfileDataExist(configuration);
}

void AppServiceSlot::obtainAppService() {
    deps_.appManagement()->obtainAppService();
}

void JobQueuesSlot::getNextJobQueue(std::function<void()> completion) {
    deps_.jobQueues()->getNextJobQueue(std::move(completion));
}

std::optional<int> EnrollmentSlot::enrollmentType() const {
    return deps_.enrollment()->enrollmentType();
}
void EnrollmentSlot::setDeviceAndGroupName(const std::string& deviceName,
                                           const std::string& groupName) {
    const auto service = deps_.enrollment();
    service->setDeviceNameString(deviceName);
    service->setGroupNameString(groupName);
}

}  // namespace corvane::wiring
