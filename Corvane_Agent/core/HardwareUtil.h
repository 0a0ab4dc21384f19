#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Corvane_Agent/core/CustomerDetailsSources.h"

// Small questions about the machine and the running agent (serial number, version, processor
// brand) and the screen-resolution switch of remote-support sessions, through the outside tool
// "displayplacer" (found by its base name on PATH). The resolution operations do nothing on an
// Intel machine (a machine name containing "x86_64"); they block the caller while the shell
// command runs and report nothing back.
//
// Trust: the remembered resolution is a tool's output; only "<digits>x<digits>" is ever put into
// the restoring command line. The lowering command comes from the caller and runs as it is.
//
// Thread-safety: immutable after construction; any thread may call, as long as the environment's
// functions may be called from any thread.
namespace corvane {

struct HardwareEnvironment {
    // The one reader of the platform serial number; none gives "".
    std::shared_ptr<const SerialNumberSource> serialNumber;
    // The machine hardware name ("x86_64", "aarch64"); none counts as Intel, so nothing runs.
    std::function<std::string()> machineName;
    // Runs a command line with "/bin/bash -c" as the agent's own user, bounded by a time-out, and
    // returns what it printed; none runs nothing and reads "".
    std::function<std::string(std::string_view)> runShellCommand;
    // Where the processor's description is read.
    std::filesystem::path cpuInfo = "/proc/cpuinfo";
};

class HardwareUtil {
  public:
    explicit HardwareUtil(HardwareEnvironment environment);

    // The agent's version as the build sets it ("0.1.0").
    static std::string getAppVersion();
    // The displayplacer program as a command line begins with it: the path found on PATH, else
    // "/usr/local/bin/displayplacer" (so that the shell reports it missing).
    static std::string displayplacerProgram();

    // The platform serial number; "" when unavailable.
    std::string getSerialNumber() const;
    // The first "model name" of the processor description, invalid UTF-8 replaced by U+FFFD;
    // "" when there is none.
    std::string getCPUBrand() const;
    // The first screen's resolution ("1280x800"); "" on Intel or when it cannot be read.
    std::string getCurrentScreenResolution() const;
    // Runs `command` as it is.
    void setScreenForRemoteForM1AndM2Macs(const std::string& command) const;
    // Puts screen 1 back to `resolution`; "" does nothing, a value not of the form
    // "<digits>x<digits>" is only logged.
    void setScreenForOriginalResolution(const std::string& resolution) const;

  private:
    bool isIntel() const;
    std::string run(const std::string& command) const;

    const HardwareEnvironment environment_;
};

}  // namespace corvane
