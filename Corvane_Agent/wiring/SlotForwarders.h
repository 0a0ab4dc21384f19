#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/server/PushNeighbours.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "Corvane_Agent/shell/ShellServices.h"
#include "Corvane_Agent/wiring/ForwardingDeviceInventory.h"

// What a service built once hands its calls to when the wiring's slot behind it may be replaced
// (AgentDeps' setters): each call asks the slot for what it holds now and keeps that object for
// the length of the call, so a replacement neither strands the service on a destroyed object nor
// destroys one in use. They keep only the wiring, which must outlive them.
//
// Thread-safety: as the slot's object is; the slot lookup itself is guarded by the wiring.
namespace corvane {
class AgentDeps;
}

namespace corvane::wiring {

// Remote support: AgentDeps::remoteSupport().
class RemoteSupportSlot : public RemoteSupportHandler {
  public:
    explicit RemoteSupportSlot(AgentDeps& deps) : deps_(deps) {}
    void handleRemoteSupportRequest(const std::optional<std::string>& make,
                                    const std::optional<std::string>& sessionId,
                                    const std::string& socketGuid, const std::string& peerId,
                                    const std::string& roomId,
                                    const std::string& signallingServer) override;
    void setRemoteSupportOption(int option) override;
    void uploadFile(const std::string& guid, const std::string& path,
                    const std::string& rangeHeader, const std::string& isZipAllDownloads) override;

  private:
    AgentDeps& deps_;
};

// The inventory and its reports: AgentDeps::inventory().
class InventorySlot : public ForwardingDeviceInventory {
  public:
    explicit InventorySlot(AgentDeps& deps) : deps_(deps) {}

  protected:
    std::shared_ptr<shell::DeviceInventory> target() override;

  private:
    AgentDeps& deps_;
};

// The login plug-in's section check: AgentDeps::loginPlugin().
class LoginPluginSlot : public LoginPluginSectionCheck {
  public:
    explicit LoginPluginSlot(AgentDeps& deps) : deps_(deps) {}
    void checkOSLoginProfileDataExist(const PlistDictionary& configuration) override;

  private:
    AgentDeps& deps_;
};

// The app service: AgentDeps::appManagement().
class AppServiceSlot : public AppServiceAccess {
  public:
    explicit AppServiceSlot(AgentDeps& deps) : deps_(deps) {}
    void obtainAppService() override;

  private:
    AgentDeps& deps_;
};

// The job fetch: AgentDeps::jobQueues(), which builds the job engine on first use.
class JobQueuesSlot : public NextJobSource {
  public:
    explicit JobQueuesSlot(AgentDeps& deps) : deps_(deps) {}
    void getNextJobQueue(std::function<void()> completion) override;

  private:
    AgentDeps& deps_;
};

// The enrollment type, device name and group name: AgentDeps::enrollment().
class EnrollmentSlot : public EnrollmentTypeSource, public EnrollmentNames {
  public:
    explicit EnrollmentSlot(AgentDeps& deps) : deps_(deps) {}
    std::optional<int> enrollmentType() const override;
    void setDeviceAndGroupName(const std::string& deviceName,
                               const std::string& groupName) override;

  private:
    AgentDeps& deps_;
};

}  // namespace corvane::wiring
