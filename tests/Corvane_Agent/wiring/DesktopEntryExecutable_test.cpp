#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/x11/TopLevelWindows.h"

// How a user on a desktop reaches the agent: the installation's desktop entry and bundle files,
// and a start from that entry while the agent runs, which brings up its window.
namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the build leaves beside the agent's program for the installation, laid out beside the
// installed program as the run script does.
void copyBundleFilesBeside(const fs::path& program) {
    const fs::path built = fs::path(CORVANE_AGENT_PATH).parent_path();
    fs::copy_file(built / "corvane-agent.desktop", program.parent_path() / "corvane-agent.desktop");
    fs::copy(built / "Uninstall Corvane Agent.app",
             program.parent_path() / "Uninstall Corvane Agent.app", fs::copy_options::recursive);
}

// desktop-file-validate's verdict on `entry`: its exit status, its complaints into `output`.
int validationOf(const fs::path& entry, const fs::path& output) {
    const std::string command =
        "desktop-file-validate '" + entry.string() + "' >'" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void savePng(const testing::TopLevelWindows::Image& image, const std::string& name) {
    const fs::path file = fs::path(CORVANE_SCREENSHOT_DIR) / (name + ".png");
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    info.width = static_cast<png_uint_32>(image.width);
    info.height = static_cast<png_uint_32>(image.height);
    info.format = PNG_FORMAT_RGB;
    EXPECT_NE(png_image_write_to_file(&info, file.c_str(), 0, image.rgb.data(), 0, nullptr), 0)
        << file;
}

// The screen once the window has laid out and drawn its rows: the same picture five times in a
// row, 300 ms apart (the rows come after the window, once the status check answers).
testing::TopLevelWindows::Image settledScreen(testing::TopLevelWindows& windows) {
    auto last = windows.screen();
    int same = 0;
    for (int look = 0; look < 100 && same < 5; ++look) {
        std::this_thread::sleep_for(300ms);
        auto now = windows.screen();
        same = now.rgb == last.rgb ? same + 1 : 0;
        last = std::move(now);
    }
    return last;
}

TEST(DesktopEntryExecutableTest, InstalledEntryValidatesAndASecondStartShowsTheMainWindow) {
    testing::InstalledAgent agent("DEVICE-DESKTOP-1");
    copyBundleFilesBeside(agent.program());
    ASSERT_TRUE(agent.installHelper());

    const fs::path root = agent.root().path();
    const fs::path contents = root / "Applications/Corvane Agent.app/Contents";
    const fs::path entry = root / "usr/share/applications/corvane-agent.desktop";
    EXPECT_EQ(validationOf(entry, root / "validate.out"), 0)
        << testing::readAll(root / "validate.out");
    const std::string text = testing::readAll(entry);
    EXPECT_NE(text.find("Exec=\"" + agent.program().string() + "\" %u\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Icon=" + (contents / "Resources/AppIcon.png").string() + "\n"),
              std::string::npos)
        << text;
    // GeoClue lets the agent's desktop id, a system service's, use the location service.
    const std::string permission =
        testing::readAll(root / "etc/geoclue/conf.d/90-corvane-agent.conf");
    EXPECT_NE(permission.find("\n[corvane-agent]\nallowed=true\nsystem=true\nusers=\n"),
              std::string::npos)
        << permission;
    // The icon is drawn large enough for any launcher: a 256 × 256 PNG file.
    const std::string icon = testing::readAll(contents / "Resources/AppIcon.png");
    ASSERT_GT(icon.size(), 24u);
    EXPECT_EQ(icon.substr(1, 3), "PNG");
    EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8)) << "width and height";
    fs::create_directories(CORVANE_SCREENSHOT_DIR);
    fs::copy_file(contents / "Resources/AppIcon.png",
                  fs::path(CORVANE_SCREENSHOT_DIR) / "desktop_app_icon.png",
                  fs::copy_options::overwrite_existing);
    const fs::path uninstaller =
        contents / "uninstall/Uninstall Corvane Agent.app/Contents/MacOS/Uninstall Corvane Agent";
    EXPECT_TRUE(fs::exists(uninstaller));
    EXPECT_TRUE(fs::exists(contents / "uninstall/Uninstall Corvane Agent.app/Contents/Resources/"
                                      "uninstall.sh"));

    // A desktop without a window manager or a tray, as a bare Xvfb is.
    const testing::PrivateDisplay display({"-screen", "0", "1024x768x24"});
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    testing::TopLevelWindows windows(display.name());
    ASSERT_TRUE(windows.connected());
    ASSERT_TRUE(agent.startAgent({"DISPLAY=" + display.name()}));
    ASSERT_TRUE(testing::waitFor([&] { return agent.logged("[UI] No system tray"); }, 60s))
        << agent.agentOutput();

    // The desktop entry's program, started again: it hands "reopen" to the running agent.
    ASSERT_EQ(agent.startAgain({"DISPLAY=" + display.name()}), 0)
        << testing::readAll(root / "second.out");
    ASSERT_TRUE(testing::waitFor([&] { return windows.shows("Corvane Agent"); }, 60s))
        << agent.agentOutput();
    const auto shown = settledScreen(windows);
    ASSERT_GT(shown.width, 0);
    savePng(shown, "desktop_second_start_main_window");
}

// Another user's start (a second session, or anyone while the service is stopped) cannot hand
// "reopen" to a running agent: it says why in one line and ends with a failure, never starting an
// agent of its own.
TEST(DesktopEntryExecutableTest, AnotherUsersStartWithoutAgentEndsWithOneLine) {
    testing::InstalledAgent agent("DEVICE-DESKTOP-2");
    const fs::path root = agent.root().path();
    // "nobody" may reach and run the installed program.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const fs::path output = root / "other-user.out";
    const pid_t other = testing::spawnInRoot(root,
                                             {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups", agent.program().string()},
                                             output);
    ASSERT_GT(other, 0);
    int status = 0;
    ASSERT_TRUE(testing::waitFor([&] { return waitpid(other, &status, WNOHANG) == other; }, 30s));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::readAll(output),
              "Corvane Agent: the agent is not running: it runs as a system service, started as "
              "root\n");
    EXPECT_FALSE(fs::exists(root / "core"));
}

}  // namespace
}  // namespace corvane
