#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/PrivateDisplay.h"

// An Xorg server of the test's own with the dummy video driver, on the display number it picks
// itself: unlike Xvfb its one output offers many modes and switches between them through XRandR.
// It starts at 1920x1080 and also offers the usual smaller modes, 1280x800 among them. Its
// configuration and log stay in a temporary folder; no configuration of the machine is read.
// name() is empty when the server did not start.
namespace corvane::testing {

class DummyXorg {
  public:
    DummyXorg() {
        char folderName[] = "/tmp/corvane-xorg-XXXXXX";
        if (mkdtemp(folderName) == nullptr) {
            return;
        }
        folder_ = folderName;
        const std::filesystem::path folder = folder_;
        std::filesystem::create_directories(folder / "xorg.conf.d");
        std::ofstream(folder / "xorg.conf") << kConfiguration;
        name_ = startXServer({"Xorg", "-config", (folder / "xorg.conf").string(), "-configdir",
                              (folder / "xorg.conf.d").string(), "-logfile",
                              (folder / "Xorg.log").string(), "-nolisten", "tcp", "-noreset"},
                             pid_);
    }
    ~DummyXorg() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    DummyXorg(const DummyXorg&) = delete;
    DummyXorg& operator=(const DummyXorg&) = delete;

    const std::string& name() const { return name_; }

  private:
    static constexpr const char* kConfiguration =
        "Section \"Device\"\n"
        "    Identifier \"dummy\"\n"
        "    Driver \"dummy\"\n"
        "    VideoRam 65536\n"
        "EndSection\n"
        "Section \"Monitor\"\n"
        "    Identifier \"monitor\"\n"
        "    HorizSync 5.0-1000.0\n"
        "    VertRefresh 5.0-200.0\n"
        "    Modeline \"1920x1080\" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync\n"
        "EndSection\n"
        "Section \"Screen\"\n"
        "    Identifier \"screen\"\n"
        "    Device \"dummy\"\n"
        "    Monitor \"monitor\"\n"
        "    DefaultDepth 24\n"
        "    SubSection \"Display\"\n"
        "        Depth 24\n"
        "        Modes \"1920x1080\"\n"
        "        Virtual 1920 1080\n"
        "    EndSubSection\n"
        "EndSection\n";

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace corvane::testing
