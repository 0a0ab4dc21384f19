#pragma once

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/shell/ShellServices.h"
#include "platform/defaults/PlistValue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"

// The two sections of the managed configuration that carry the agent's own settings: "VORNConfig"
// (recovery key display, device and group name, the just-in-time switch, the remote-support
// polling mechanism) and "VornSettings" (uninstaller password, status-bar icon, unattended remote
// support, unenroll button, just-in-time tab). The dispatcher calls them when a section changed.
// A key whose value has another type than expected counts as absent.
//
// Everything is written to the standard preferences (UserDefaults::standard()); the just-in-time
// keys are also mirrored into the settings plist. The recovery key is kept as the managed file
// holds it and never logged; the uninstaller password only passes through to the settings writer.
//
// Thread-safety: no state of its own. Meant for the main loop (the dispatcher's run); the
// notifications "refresh" and "changeDeviceNameInSettingTab" go out later on `mainQueue`, every
// other one on the calling thread.
namespace corvane {

class ManagedAgentSettings {
  public:
    struct Services {
        LongPollSwitch& polling;
        DeviceInfoSender& deviceInfo;
        EnrollmentNames& enrollment;
        VornSettingsApplier& vornSettings;
        NotificationCenter& notifications;
        DispatchQueue& mainQueue;
    };

    explicit ManagedAgentSettings(Services services) : services_(services) {}

    // "VORNConfig" changed: recovery key, device and group name, just-in-time switch, polling.
    void applyVornConfig(const PlistDictionary& vornConfigDict);
    // "VornSettings" changed: the settings writer and the unenroll button when all six values
    // are there, then the just-in-time settings in every case.
    void applyVornSettings(const PlistDictionary& vornSettings);

    // Recovery key, then device and group name.
    void handleDeviceNameAndGroupName(const PlistDictionary& vornConfigDict);
    // With "HideJitSection" as text: "IsJITAccesHidden", "AllowJitRequests" ("True" or "False")
    // and "NumberOfAllowedJITRequests" (default "3") stored and mirrored; otherwise the three are
    // removed from both stores. Posts "handleCorvaneJITTab" last, in both cases.
    void applyJITSettings(const PlistDictionary& settings);

  private:
    Services services_;
};

}  // namespace corvane
