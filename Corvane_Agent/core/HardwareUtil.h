#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/core/CustomerDetailsSources.h"
#include "platform/screen/ScreenModes.h"

// Small questions about the machine and the running agent (serial number, version, processor
// brand) and the screen-resolution switch of remote-support sessions, on the modes the main
// screen's output offers. The resolution operations do nothing on an Intel machine (a machine name
// containing "x86_64"); they block the caller while the display answers and report nothing back.
//
// What survives a crash: nothing. A screen lowered when the process ends stays lowered, and the
// next start reads the lowered mode as the one to restore.
//
// Thread-safety: any thread may call, as long as the environment's functions may be called from
// any thread; one mutex guards the mode a lowering replaced and is held across each switch.
namespace corvane {

struct HardwareEnvironment {
    // The one reader of the platform serial number; none gives "".
    std::shared_ptr<const SerialNumberSource> serialNumber;
    // The machine hardware name ("x86_64", "aarch64"); none counts as Intel, so nothing runs.
    std::function<std::string()> machineName;
    // The main screen's modes; none reads "" and switches nothing.
    std::shared_ptr<screen::ScreenModes> screenModes;
    // Where the processor's description is read.
    std::filesystem::path cpuInfo = "/proc/cpuinfo";
};

class HardwareUtil {
  public:
    explicit HardwareUtil(HardwareEnvironment environment);

    // The agent's version as the build sets it ("0.1.0").
    static std::string getAppVersion();

    // The platform serial number; "" when unavailable.
    std::string getSerialNumber() const;
    // The first "model name" of the processor description, invalid UTF-8 replaced by U+FFFD;
    // "" when there is none.
    std::string getCPUBrand() const;
    // The first screen's resolution ("1280x800"); "" on Intel or when it cannot be read.
    std::string getCurrentScreenResolution() const;
    // Switches the screen to the offered mode nearest `resolution` ("1280x800"), remembering the
    // mode it replaces.
    void setScreenForRemoteForM1AndM2Macs(const std::string& resolution) const;
    // Puts the screen back to `resolution`, or, for "", to the mode the last lowering replaced
    // (none: nothing happens). A value not of the form "<digits>x<digits>" is only logged.
    void setScreenForOriginalResolution(const std::string& resolution) const;

  private:
    bool isIntel() const;

    const HardwareEnvironment environment_;
    mutable std::mutex mutex_;
    mutable std::optional<screen::ScreenMode> replaced_;  // guarded by mutex_
};

}  // namespace corvane
