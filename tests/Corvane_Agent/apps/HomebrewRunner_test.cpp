#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/FixedPaths.h"
#include "tests/Corvane_Agent/apps/BrewTestBed.h"

namespace corvane::testing {

namespace {

using apps::BrewCommandLine;

class HomebrewRunnerTest : public BrewTest {
  protected:
    std::pair<bool, std::string> run(const BrewCommandLine& line, bool quick = false) {
        BrewOutcome outcome;
        if (quick) {
            manager()->runBrewCommandQuick(line, false, false, outcome.completion());
        } else {
            manager()->runBrewCommand(line, false, outcome.completion());
        }
        return outcome.wait();
    }
    // The environment of the brew stub's last run: its user ID, then its variables.
    std::vector<std::string> lastBrewEnvironment() const {
        const auto runs = stubCallsIn(stubFolder() / "brew.env");
        return runs.empty() ? std::vector<std::string>{} : runs.back();
    }
    bool brewStarted() const { return std::filesystem::exists(stubFolder() / "brew.args"); }
};

bool hasLine(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST_F(HomebrewRunnerTest, CommandLineFollowsTheProcessorAnswer) {
    writeExecutable(root() / "uname-intel", "#!/bin/sh\necho x86_64\n");
    struct Case {
        std::string uname;
        std::string brew;
        std::string ownership;
    };
    const Case cases[] = {
        {(root() / "uname-arm64").string(), "/opt/homebrew/bin/brew", "/opt/homebrew"},
        {(root() / "uname-intel").string(), "/usr/local/bin/brew", "/usr/local/bin/brew"},
        {(root() / "missing-uname").string(), "/usr/local/bin/brew", "/usr/local/bin/brew"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.uname);
        std::filesystem::remove(stubFolder() / "brew.args");
        environment.unamePath = each.uname;
        EXPECT_EQ(run(BrewCommandLine::words("list", "--cask -1")), std::pair(true, std::string()));
        EXPECT_TRUE(log->has(LogLevel::INFO, "Running: -c " + each.brew + " list --cask -1"));
        EXPECT_EQ(stubCalls("brew"),
                  (std::vector<std::vector<std::string>>{{"list", "--cask", "-1"}}));
        EXPECT_EQ(manager()->getPath(true), each.ownership);
    }
    EXPECT_TRUE(log->contains("Error detecting system architecture: "));
}

TEST_F(HomebrewRunnerTest, EmptyArgumentTextLeavesTheLoggedLineEndingInABlank) {
    run(BrewCommandLine::words("update"));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Running: -c /opt/homebrew/bin/brew update "));
}

TEST_F(HomebrewRunnerTest, TokensAndNamesReachBrewWholeAndNeverThroughAShell) {
    const auto planted = root() / "P";
    run(BrewCommandLine::withOperand("uninstall --cask", "fx; touch " + planted.string()));
    BrewOutcome search;
    manager()->getTokenFromAppName("A$(touch " + planted.string() + ")", search.completion());
    search.wait();
    EXPECT_EQ(stubCalls("brew"),
              (std::vector<std::vector<std::string>>{
                  {"uninstall", "--cask", "fx; touch " + planted.string()},
                  {"search", "--casks", "A$(touch " + planted.string() + ").app"}}));
    EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST_F(HomebrewRunnerTest, OperandBeginningWithDashIsRefusedWithoutStartingBrew) {
    const auto [success, text] = run(BrewCommandLine::withOperand("uninstall --cask", "--force"));
    EXPECT_FALSE(success);
    BrewOutcome search;
    manager()->getTokenFromAppName("-x", search.completion());
    EXPECT_FALSE(search.wait().first);
    EXPECT_FALSE(brewStarted());
}

TEST_F(HomebrewRunnerTest, BrewRunsAsTheConsoleUserWithTheAgentsEnvironment) {
    ::setenv("CORVANE_BREW_TEST_MARK", "kept", 1);
    run(BrewCommandLine::words("list"));
    const auto seen = lastBrewEnvironment();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "65534");
    EXPECT_TRUE(hasLine(seen, "HOME=/nonexistent"));
    EXPECT_TRUE(hasLine(seen, "CORVANE_BREW_TEST_MARK=kept"));
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(),
                             [](const auto& line) { return line.starts_with("SUDO_ASKPASS="); }));

    environment.consoleUser = [] { return std::string(); };
    std::filesystem::remove(stubFolder() / "brew.args");
    EXPECT_FALSE(run(BrewCommandLine::words("list")).first);
    EXPECT_FALSE(brewStarted());
}

TEST_F(HomebrewRunnerTest, AskpassScriptHandsThePasswordToBrewExactly) {
    stubFile("brew.askpass", "");
    for (const std::string password : {"pw", "it's"}) {
        auto brew = manager();
        brew->setPassword(password);
        const auto script = brew->passwordPath();
        ASSERT_FALSE(script.empty());
        BrewOutcome outcome;
        brew->runBrewCommand(BrewCommandLine::words("list"), false, outcome.completion());
        outcome.wait();
        EXPECT_TRUE(hasLine(lastBrewEnvironment(), "SUDO_ASKPASS=" + script.string()));
    }
    EXPECT_EQ(readFile(stubFolder() / "brew.askpass.answer"), "pw\nit's\n");
}

TEST_F(HomebrewRunnerTest, AskpassScriptIsPrivateToItsManagerAndTheConsoleUser) {
    auto first = manager();
    auto second = manager();
    first->setPassword("pw");
    second->setPassword("pw");
    const auto script = first->passwordPath();
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(readFile(script), "#!/bin/bash\necho 'pw'");
    EXPECT_NE(script, second->passwordPath());
    // The script is the user's, for sudo runs it as them; its folder is root's, passed through.
    const struct {
        std::filesystem::path path;
        mode_t mode;
        uid_t owner;
    } expected[] = {{script, 0700, 65534}, {script.parent_path(), 0711, 0}};
    for (const auto& each : expected) {
        struct stat status {};
        ASSERT_EQ(::lstat(each.path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, each.mode) << each.path;
        EXPECT_EQ(status.st_uid, each.owner) << each.path;
    }
    EXPECT_EQ(script.filename(), "temp_pw.sh");

    first.reset();
    EXPECT_TRUE(log->has(LogLevel::INFO, "Cleanup onDestroy"));
    EXPECT_FALSE(std::filesystem::exists(script.parent_path()));
    EXPECT_TRUE(std::filesystem::exists(second->passwordPath()));
}

// Whether user 65534 could move `folder` aside and put a link to `target` in its place.
bool userSwapsFolderForLink(const std::filesystem::path& folder,
                            const std::filesystem::path& target) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool swapped = ::setgroups(0, nullptr) == 0 &&
                             ::setresgid(65534, 65534, 65534) == 0 &&
                             ::setresuid(65534, 65534, 65534) == 0 &&
                             ::rename(folder.c_str(), (folder.string() + ".moved").c_str()) == 0 &&
                             ::symlink(target.c_str(), folder.c_str()) == 0;
        ::_exit(swapped ? 0 : 1);
    }
    int status = 1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(HomebrewRunnerTest, AFolderSwappedForALinkBetweenPromptsGetsNothingWritten) {
    // A root folder such as /etc/profile.d, with one file of root's.
    const auto rootFolder = root() / "etc-profile.d";
    std::filesystem::create_directories(rootFolder);
    const auto rootFile = rootFolder / "root-only.sh";
    std::ofstream(rootFile) << "root's";
    ::chmod(rootFile.c_str(), 0600);

    auto brew = manager();
    brew->setPassword("pw");
    const auto script = brew->passwordPath();
    ASSERT_FALSE(script.empty());
    const auto folder = script.parent_path();
    EXPECT_FALSE(userSwapsFolderForLink(folder, rootFolder));

    // Were the folder swapped all the same, the next prompt works on nothing behind the link.
    std::filesystem::rename(folder, folder.string() + ".moved");
    std::filesystem::create_directory_symlink(rootFolder, folder);
    brew->setPassword("other");
    EXPECT_TRUE(log->contains("Error: " + folder.string() + ": "));
    EXPECT_TRUE(brew->passwordPath().empty());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(rootFolder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"root-only.sh"});
    struct stat status {};
    ASSERT_EQ(::stat(rootFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(rootFile), "root's");
    std::filesystem::remove(folder);
    std::filesystem::rename(folder.string() + ".moved", folder);
}

TEST_F(HomebrewRunnerTest, PasswordScriptFailuresLeaveThePathAlone) {
    auto brew = manager();
    const auto before = log->entries().size();
    brew->removePassword();
    EXPECT_EQ(log->entries().size(), before);

    brew->setPassword("pw");
    const auto script = brew->passwordPath();
    std::filesystem::remove(script);
    std::filesystem::create_directory(script);
    brew->setPassword("other");
    EXPECT_TRUE(log->contains("Error: "));
    EXPECT_EQ(brew->passwordPath(), script);
    std::filesystem::remove(script);
}

TEST_F(HomebrewRunnerTest, OutputIsCollectedWholeFromBothStreams) {
    stubFile("brew.list.err", "only on standard error\n");
    EXPECT_EQ(run(BrewCommandLine::words("list")),
              std::pair(true, std::string("only on standard error\n")));

    stubFile("brew.info.status", "1");
    EXPECT_EQ(run(BrewCommandLine::words("info")), std::pair(false, std::string()));

    stubFile("brew.bulk", std::to_string(5 * 1024 * 1024 / 2));
    const auto [success, output] = run(BrewCommandLine::words("update"), true);
    EXPECT_TRUE(success);
    EXPECT_EQ(output.size(), 5u * 1024 * 1024);
    EXPECT_EQ(output.find_first_not_of('b'), std::string::npos);
}

TEST_F(HomebrewRunnerTest, OutputThatIsNotUtf8Fails) {
    stubFile("brew.out", "\xff\xfe broken");
    EXPECT_EQ(run(BrewCommandLine::words("list")),
              std::pair(false, std::string("Failed to execute command: Empty output")));
    EXPECT_EQ(run(BrewCommandLine::words("list"), true),
              std::pair(false, std::string("Failed to execute command quick: Empty output")));
}

TEST_F(HomebrewRunnerTest, HungBrewIsKilledAtTheTimeOut) {
    stubFile("brew.hang", "");
    BrewOutcome outcome;
    manager()->runBrewCommand(BrewCommandLine::words("list"), false, outcome.completion());
    ASSERT_TRUE(pumpMainUntil([&] { return brewStarted(); }, std::chrono::seconds(30)));
    while (outcome.waiter->completions() == 0) {
        clock().advance(apps::kBrewCommandTimeout);
        pumpMainUntil([&] { return outcome.waiter->completions() > 0; },
                      std::chrono::milliseconds(50));
    }
    const auto [success, text] = outcome.wait();
    EXPECT_FALSE(success);
    EXPECT_NE(text.find("timed out after 3600 seconds"), std::string::npos) << text;
    EXPECT_EQ(outcome.waiter->completions(), 1);
}

TEST_F(HomebrewRunnerTest, MissingHomebrewIsInstalledThroughTheHelperWhenAllowed) {
    installScript("InstallBrew.sh", "Homebrew is not installed.\n");
    stubFile("brew.update.out", "Already up-to-date.\n");
    BrewOutcome outcome;
    manager()->runBrewCommand(BrewCommandLine::words("list"), true, outcome.completion());
    EXPECT_TRUE(outcome.wait().first);
    EXPECT_EQ(stubCalls("InstallBrew.sh"),
              (std::vector<std::vector<std::string>>{
                  {"check"}, {"setup", "-f", FixedPaths::homebrewPackageURL()}}));
    EXPECT_EQ(FixedPaths::homebrewPackageURL(),
              "https://downloads.corvane.example/products/corvane/macos/lib/homebrew-4.3.1.pkg");
    EXPECT_EQ(stubCalls("brew"), (std::vector<std::vector<std::string>>{{"update"}, {"list"}}));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Homebrew setup and ready to use."));
}

TEST_F(HomebrewRunnerTest, MissingHomebrewWithoutAutoInstallRunsNothing) {
    for (const std::string marker : {"Homebrew is not installed.", "No such file or directory"}) {
        installScript("InstallBrew.sh", marker + "\n");
        for (const bool quick : {false, true}) {
            EXPECT_EQ(
                run(BrewCommandLine::words("list"), quick),
                std::pair(false, std::string("Failed to execute command: Homebrew not found")));
        }
    }
    EXPECT_TRUE(
        log->has(LogLevel::INFO, "Homebrew auto install is set to false but isInstalled is false"));
    EXPECT_FALSE(brewStarted());
}

TEST_F(HomebrewRunnerTest, OwnershipOfTheHomebrewFolderGoesToTheConsoleUser) {
    const auto folder = root() / "opt/homebrew/bin";
    std::filesystem::create_directories(folder);
    manager()->changeBrewOwnerShip();
    ASSERT_TRUE(
        pumpMainUntil([&] { return log->contains("Output : "); }, std::chrono::seconds(30)));
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_TRUE(log->has(LogLevel::INFO, "Changing Brew Ownership"));
}

}  // namespace

}  // namespace corvane::testing
