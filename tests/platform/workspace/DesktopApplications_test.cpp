#include "platform/workspace/DesktopApplications.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/workspace/DesktopEntryFile.h"
#include "platform/workspace/DesktopEntryList.h"
#include "platform/workspace/WorkspaceLimits.h"
#include "tests/platform/workspace/DesktopEntryText.h"
#include "tests/support/TempRoot.h"

namespace corvane::workspace {
namespace {

namespace fs = std::filesystem;

using testing::applicationEntry;

class SystemDesktopApplicationsTest : public ::testing::Test {
  protected:
    void write(const fs::path& relative, const std::string& content) {
        root_.writeFile(relative, content);
    }
    void link(const fs::path& relative, const fs::path& target) {
        fs::create_directories((root_.path() / relative).parent_path());
        fs::create_symlink(target, root_.path() / relative);
    }
    fs::path at(const fs::path& relative) const { return root_.path() / relative; }

    std::vector<DesktopApplication> scan(std::set<std::string>& ids) {
        std::size_t budget = limits::kApplicationListMaxBytes;
        return systemDesktopApplications(ids, budget);
    }

    testing::TempRoot root_;
};

// The system's folders are root's, read by root: a link is followed only when root made it in a
// folder nobody else may write (flatpak's exports and its "current"/"active" links); anything
// else that is no regular file of a bounded size is passed over without waiting on it.
TEST_F(SystemDesktopApplicationsTest, ReadsThroughRootsOwnLinksOnlyAndSkipsWhatIsNoFile) {
    write("usr/share/applications/calc.desktop", applicationEntry("Name=Calculator\nExec=calc"));
    const std::string paint = "var/lib/flatpak/app/org.example.Paint/";
    write(paint + "x86_64/stable/c0ffee/export/share/applications/org.example.Paint.desktop",
          applicationEntry("Name=Paint\nExec=flatpak run org.example.Paint"));
    write(paint + "x86_64/stable/c0ffee/files/share/metainfo/org.example.Paint.metainfo.xml",
          "<component><releases><release version=\"2.1\"/></releases></component>");
    link(paint + "current", "x86_64/stable");
    link(paint + "x86_64/stable/active", "c0ffee");
    link("var/lib/flatpak/exports/share/applications/org.example.Paint.desktop",
         "../../../app/org.example.Paint/current/active/export/share/applications/"
         "org.example.Paint.desktop");

    // Root-only content that must reach no field of the list.
    write("etc/secret", applicationEntry("Name=SECRET\nExec=SECRET"));
    fs::permissions(at("etc/secret"), fs::perms::owner_read | fs::perms::owner_write);
    link("usr/share/applications/theirs.desktop", "../../../etc/secret");
    ASSERT_EQ(::lchown(at("usr/share/applications/theirs.desktop").c_str(), 65534, 65534), 0);
    write("usr/local/share/applications/placeholder", "");
    fs::permissions(at("usr/local/share/applications"), fs::perms::all | fs::perms::sticky_bit);
    link("usr/local/share/applications/shared.desktop", "../../../../etc/secret");
    ASSERT_EQ(::mkfifo(at("usr/share/applications/pipe.desktop").c_str(), 0644), 0);
    write("usr/share/applications/large.desktop",
          applicationEntry("Name=Large\nExec=large") +
              std::string(limits::kDesktopEntryMaxBytes, '#'));

    std::set<std::string> ids;
    const auto applications = scan(ids);
    ASSERT_EQ(applications.size(), 2u);
    EXPECT_EQ(applications[0].name, "Calculator");
    EXPECT_EQ(applications[0].path, "/usr/share/applications/calc.desktop");
    EXPECT_EQ(applications[1].name, "Paint");
    EXPECT_EQ(applications[1].version, "2.1");
    EXPECT_EQ(applications[1].path,
              "/var/lib/flatpak/exports/share/applications/org.example.Paint.desktop");
    EXPECT_FALSE(applications[1].fromUserFolder);
    // Every id looked at is taken, listed or not, so that no user's entry can stand in for it.
    EXPECT_TRUE(ids.contains("pipe.desktop"));
    EXPECT_TRUE(ids.contains("theirs.desktop"));
}

// A user's entry never hides or replaces a system-wide one of its id, whether the system's is
// listed or not; the others are added, marked as the user's, with their paths under the home.
TEST(DesktopApplicationsMerge, UserEntriesNeverHideOrReplaceSystemOnes) {
    const DesktopApplication firefox{"Firefox ESR", "firefox-esr.desktop",
                                     "/usr/share/applications/firefox-esr.desktop", "115", false};
    const std::set<std::string> systemIds = {"firefox-esr.desktop", "panel.desktop"};
    std::vector<DesktopApplication> user = {
        {"Mine", "firefox-esr.desktop", ".local/share/applications/firefox-esr.desktop",
         std::nullopt, false, true},
        {"Panel", "panel.desktop", ".local/share/applications/panel.desktop", std::nullopt, false,
         true},
        {"Tool", "a-tool.desktop", ".local/share/applications/a-tool.desktop", "1", false, true},
    };
    const auto merged = withUserApplications({firefox}, systemIds, user, "/home/nobody",
                                             limits::kApplicationListMaxBytes);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].name, "Tool");
    EXPECT_EQ(merged[0].path, "/home/nobody/.local/share/applications/a-tool.desktop");
    EXPECT_TRUE(merged[0].fromUserFolder);
    EXPECT_EQ(merged[1], firefox);

    // What does not fit in the list's budget is left out.
    EXPECT_EQ(withUserApplications({firefox}, systemIds, user, "/home/nobody", 10).size(), 1u);
}

// The child's reply is the user's word: it is taken only whole and within every bound.
TEST(DesktopEntryList, RoundTripsAndRefusesARepliesThatBreakItsRules) {
    const std::vector<DesktopApplication> applications = {
        {"Tool: one", "tool.desktop", ".local/share/applications/tool.desktop", "1:2", false, true},
        {"", "x.desktop", "x.desktop", std::nullopt, false, true},
    };
    const std::string written = writeDesktopEntryList(applications);
    EXPECT_EQ(readDesktopEntryList(written), applications);
    EXPECT_EQ(readDesktopEntryList(""), std::vector<DesktopApplication>{});

    const std::string longName(limits::kDesktopEntryNameMaxBytes + 1, 'n');
    const std::pair<const char*, std::string> refused[] = {
        {"cut short", written.substr(0, written.size() - 1)},
        {"no length", ":1:a1:b0:0:"},
        {"length past the end", "9:a"},
        {"not a number", "x:a"},
        {"name over its bound",
         std::to_string(longName.size()) + ":" + longName + "5:a.desktop1:a0:"},
        {"id without the suffix", "1:a5:a.txt1:a0:"},
        {"id with a folder", "1:a11:b/a.desktop1:a0:"},
        {"absolute path", "1:a9:a.desktop4:/etc0:"},
        {"path leaving the home", "1:a9:a.desktop12:../x.desktop0:"},
        {"whole reply over its bound", std::string(limits::kApplicationListMaxBytes + 1, '0')},
    };
    for (const auto& [why, reply] : refused) {
        EXPECT_EQ(readDesktopEntryList(reply), std::nullopt) << why;
    }
    // What the child sends as a name or version is kept as plain text only.
    const auto taken = readDesktopEntryList("7:a\x1b[2J\xff\n9:a.desktop1:a3:1\r2");
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->size(), 1u);
    EXPECT_EQ(taken->front().name, "a[2J\xEF\xBF\xBD");
    EXPECT_EQ(taken->front().version, "12");
}

// A name is valid UTF-8 without control characters, however the entry's author wrote it.
TEST(DesktopEntryFile, NamesArePlainText) {
    const std::pair<std::string, std::string> cases[] = {
        {"Caf\xc3\xa9 \xe2\x82\xac", "Caf\xc3\xa9 \xe2\x82\xac"},
        {"bell\x07 esc\x1b[31m del\x7f", "bell esc[31m del"},
        {"line\\nfeed\\rreturn\\ttab", "linefeedreturntab"},
        {"c1 \xc2\x9b", "c1 "},
        {"bad \xff \xc3 \xed\xa0\x80",
         "bad \xEF\xBF\xBD \xEF\xBF\xBD "
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [written, shown] : cases) {
        SCOPED_TRACE(written);
        EXPECT_EQ(readDesktopEntry(applicationEntry("Name=" + written + "\nExec=x")).name, shown);
    }
    EXPECT_EQ(firstReleaseVersion("<release version=\"1\x1b" "2\"/>"), "12");
}

// Only the bounded name is kept of an entry, however long the file's own is; the first of a key
// given twice counts.
TEST(DesktopEntryFile, KeepsTheFirstNameCutToItsBound) {
    const std::string name = "\xc3\xa9" + std::string(limits::kDesktopEntryNameMaxBytes, 'e');
    const auto facts = readDesktopEntry(
        applicationEntry("Name=" + name + "\nName=Second\nExec=x\n[Other]\nHidden=true"));
    EXPECT_TRUE(facts.startable);
    EXPECT_EQ(facts.name, name.substr(0, limits::kDesktopEntryNameMaxBytes));
    // Never cut inside a character.
    EXPECT_EQ(cutToBytes("a\xc3\xa9", 2), "a");
    EXPECT_FALSE(readDesktopEntry(applicationEntry("Name=x\nExec=x\nNoDisplay=true")).startable);
    EXPECT_FALSE(readDesktopEntry("[Desktop Entry]\nType=Link\nExec=x\n").startable);
}

}  // namespace
}  // namespace corvane::workspace
