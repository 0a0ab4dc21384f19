#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/FileReads.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using testing::modeOf;

namespace fs = std::filesystem;
using testing::CallWaiter;

class CustomFileManagerOperationsTest : public ::testing::Test {
  protected:
    CustomFileManagerOperationsTest() { fs::create_directories(bed_.root.dataFolder()); }
    void TearDown() override { recorder_->uninstall(); }

    fs::path file(const std::string& relative, const std::string& content = "x") {
        bed_.root.writeFile(relative, content);
        return bed_.root.path() / relative;
    }

    std::optional<std::string> chmodAsRoot(const std::string& path, const std::string& mode,
                                           HelperProxySource& helper) {
        CallWaiter<std::optional<std::string>> waiter;
        CustomFileManager::giveFilePermUsingCmdLineTool(path, mode, waiter.completion(), helper);
        return waiter.wait().value_or("no completion");
    }
    std::optional<std::string> moveAsRoot(const std::string& source, const std::string& destination,
                                          HelperProxySource& helper) {
        CallWaiter<std::optional<std::string>> waiter;
        CustomFileManager::moveFileUsingCmdLineTool(source, destination, waiter.completion(),
                                                    helper);
        return waiter.wait().value_or("no completion");
    }

    std::optional<std::string> placeAsRoot(const std::string& source,
                                           const std::string& destination,
                                           HelperProxySource& helper) {
        CallWaiter<std::optional<std::string>> waiter;
        CustomFileManager::placeFileUsingRoot(source, destination, waiter.completion(), helper);
        return waiter.wait().value_or("no completion");
    }

    testing::HelperTestBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

TEST_F(CustomFileManagerOperationsTest, TemporaryFileIsKeptOrEmptiedAndRemoved) {
    const Url url = CustomFileManager::createTemporaryFile("/clt_name.txt", false);
    EXPECT_EQ(url.filePath(), CustomFileManager::temporaryDirectory().value() / "clt_name.txt");
    EXPECT_EQ(modeOf(url.filePath().parent_path()), 0700u);
    EXPECT_EQ(testing::readFile(url.filePath()), "");
    std::ofstream(url.filePath()) << "content";

    EXPECT_EQ(CustomFileManager::createTemporaryFile("/clt_name.txt", false).filePath(),
              url.filePath());
    EXPECT_EQ(testing::readFile(url.filePath()), "content");
    CustomFileManager::createTemporaryFile("/clt_name.txt", true);
    EXPECT_TRUE(fs::exists(url.filePath()));
    EXPECT_EQ(testing::readFile(url.filePath()), "");

    EXPECT_FALSE(CustomFileManager::removeFile(std::nullopt));
    EXPECT_TRUE(CustomFileManager::removeFile(url));
    EXPECT_FALSE(fs::exists(url.filePath()));
    EXPECT_FALSE(CustomFileManager::removeFile(url));
    EXPECT_TRUE(recorder_->contains("Error: " + url.filePath().string()));
}

// The agent's scratch folder is its own: no name in the shared /tmp that another user can take
// first, and nothing made without the data folder.
TEST_F(CustomFileManagerOperationsTest, TemporaryFolderIsTheDataFoldersOwnPrivateOne) {
    const fs::path taken = bed_.root.path() / "tmp/com.brimlow.Corvane-Vorn.0";
    fs::create_directories(taken);
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    const auto folder = CustomFileManager::temporaryDirectory();
    ASSERT_TRUE(folder.ok()) << folder.error().description;
    EXPECT_EQ(*folder, bed_.root.dataFolder() / "Staging");
    ::chmod(folder->c_str(), 0755);
    EXPECT_EQ(modeOf(CustomFileManager::temporaryDirectory().value()), 0700u);

    fs::remove_all(*folder);
    fs::create_symlink(taken, *folder);
    EXPECT_FALSE(CustomFileManager::temporaryDirectory().ok()) << "a link is not followed";
    fs::remove(*folder);

    fs::remove_all(bed_.root.dataFolder());
    const auto missing = CustomFileManager::temporaryDirectory();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().description, dataFolder::notFoundMessage);
    const Url url = CustomFileManager::createTemporaryFile("/clt_name.txt", false);
    EXPECT_EQ(url.filePath(), bed_.root.dataFolder() / "Staging/clt_name.txt");
    EXPECT_FALSE(fs::exists(bed_.root.dataFolder()));
}

TEST_F(CustomFileManagerOperationsTest, DirectoryIsDeletedAndAMissingOneOnlyLogged) {
    const std::string missing = (bed_.root.path() / "missing").string();
    CustomFileManager::deleteDirectory(missing);
    ASSERT_EQ(recorder_->entries().size(), 1u);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "delete Directory for " + missing));

    const fs::path folder = file("folder/inner/file.txt").parent_path().parent_path();
    CustomFileManager::deleteDirectory(folder.string());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Folder deleted successfully."));
}

TEST_F(CustomFileManagerOperationsTest, FreeDiskSpaceIsWhatTheWorkingFoldersVolumeOffers) {
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(fs::current_path().c_str(), &volume), 0);
    const auto free = CustomFileManager::freeDiskSpace();
    ASSERT_TRUE(free.has_value());
    const auto expected = static_cast<std::int64_t>(volume.f_bavail * volume.f_frsize);
    // Other tests write meanwhile: the same volume, give or take a few megabytes.
    EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(expected), 64.0 * 1024 * 1024);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Checking free disk"));
}

TEST_F(CustomFileManagerOperationsTest, ModesNeverOpenWriteToOthersEitherWay) {
    struct Case {
        const char* permission;
        mode_t mode;
    };
    for (const Case& c : {Case{"755", 0755}, Case{"777", 0755}, Case{"666", 0644},
                          Case{"0640", 0640}, Case{"rwx", 0600}}) {
        SCOPED_TRACE(c.permission);
        const fs::path direct = file("direct.txt");
        const fs::path root = file("root.txt");
        ::chmod(direct.c_str(), 0600);
        ::chmod(root.c_str(), 0600);

        CustomFileManager::givePermissionToFileOrDir(c.permission, direct.string());
        EXPECT_EQ(modeOf(direct), c.mode);
        const auto outcome = chmodAsRoot(root.string(), c.permission, bed_.remote);
        EXPECT_EQ(modeOf(root), c.mode);
        EXPECT_EQ(outcome.has_value(), c.mode == 0600);
    }
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Error in setting permissions for " +
                                                   (bed_.root.path() / "direct.txt").string() +
                                                   ": \"rwx\" is not an octal mode"));
    EXPECT_NE(bed_.helperLog().find(R"(["sudo", "chmod", "755", ")" +
                                    (bed_.root.path() / "root.txt").string() + "\"]"),
              std::string::npos);
}

TEST_F(CustomFileManagerOperationsTest, RootChmodFailuresCarryTheirText) {
    const auto missing = chmodAsRoot((bed_.root.path() / "missing").string(), "644", bed_.remote);
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("No such file or directory"), std::string::npos) << *missing;

    testing::CountingProxySource unreachable;
    EXPECT_EQ(chmodAsRoot("-R", "644", unreachable), "The path is not absolute: -R");
    EXPECT_EQ(chmodAsRoot("/x", "644", unreachable),
              "Helper connection error. not reachable in this test");
    EXPECT_EQ(unreachable.calls, 1);
}

TEST_F(CustomFileManagerOperationsTest, RootMoveReportsWhatWentWrong) {
    const fs::path source = file("from.txt", "moved");
    const fs::path destination = bed_.root.path() / "to.txt";
    EXPECT_EQ(moveAsRoot(source.string(), destination.string(), bed_.remote), std::nullopt);
    EXPECT_EQ(testing::readFile(destination), "moved");
    EXPECT_FALSE(fs::exists(source));

    EXPECT_EQ(moveAsRoot(source.string(), destination.string(), bed_.remote),
              destination.string() + " : No such file or directory found");

    const fs::path folder = file("folder/inside.txt").parent_path();
    const auto ontoFile = moveAsRoot(folder.string(), destination.string(), bed_.remote);
    ASSERT_TRUE(ontoFile.has_value());
    EXPECT_EQ(ontoFile->rfind("mv: ", 0), 0u) << *ontoFile;
    EXPECT_TRUE(fs::is_directory(folder));

    testing::CountingProxySource unreachable;
    EXPECT_EQ(moveAsRoot("-f", destination.string(), unreachable),
              "The source and the destination must be absolute paths: -f, " + destination.string());
    EXPECT_EQ(
        moveAsRoot(source.string(), "to.txt", unreachable),
        "The source and the destination must be absolute paths: " + source.string() + ", to.txt");
    EXPECT_EQ(unreachable.calls, 0);
    EXPECT_TRUE(recorder_->contains("CmdLineTool moveFile: "));
}

// The file gets root's ownership and mode 0644 on itself, and its name only when nothing lies
// there: a planted file or link stays as it was and so does what a link points to.
TEST_F(CustomFileManagerOperationsTest, RootPlacementNeitherReplacesNorFollowsWhatLiesThere) {
    const fs::path secret = file("secret", "root's own");
    ::chmod(secret.c_str(), 0600);
    const fs::path folder = bed_.root.path() / "drop";
    fs::create_directories(folder);
    fs::create_symlink(secret, folder / "linked.txt");
    std::ofstream(folder / "taken.txt") << "taken";
    // /dev/shm is another volume: the bytes are copied in.
    const fs::path otherVolume =
        fs::path("/dev/shm") / ("corvane-place-" + std::to_string(getpid()));
    struct Case {
        const char* name;
        fs::path source;
        std::string destination;
        bool placed;
    };
    const std::vector<Case> cases = {
        {"a free name", file("a.txt", "new"), (folder / "a.txt").string(), true},
        {"from another volume", otherVolume, (folder / "b.txt").string(), true},
        {"a link at the name", file("c.txt", "new"), (folder / "linked.txt").string(), false},
        {"a file at the name", file("d.txt", "new"), (folder / "taken.txt").string(), false},
        {"no file name", file("e.txt", "new"), folder.string() + "/..", false},
    };
    std::ofstream(otherVolume) << "new";
    ::chmod(otherVolume.c_str(), 0600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = placeAsRoot(c.source.string(), c.destination, bed_.remote);
        EXPECT_EQ(!error.has_value(), c.placed) << error.value_or("");
        if (c.placed) {
            EXPECT_EQ(testing::readFile(c.destination), "new");
            EXPECT_EQ(modeOf(c.destination), 0644u);
            EXPECT_FALSE(fs::exists(c.source));
        } else {
            EXPECT_TRUE(fs::exists(c.source));
        }
    }
    fs::remove(otherVolume);
    EXPECT_EQ(testing::readFile(secret), "root's own");
    EXPECT_EQ(modeOf(secret), 0600u);
    EXPECT_TRUE(fs::is_symlink(folder / "linked.txt"));
    EXPECT_EQ(testing::readFile(folder / "taken.txt"), "taken");
    // Only the two placed files and what was planted: no temporary copy is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);

    const fs::path linkedSource = folder / "source-link";
    fs::create_symlink(secret, linkedSource);
    EXPECT_TRUE(placeAsRoot(linkedSource.string(), (folder / "f.txt").string(), bed_.remote));
    EXPECT_FALSE(fs::exists(folder / "f.txt"));

    testing::CountingProxySource unreachable;
    EXPECT_EQ(placeAsRoot("a.txt", (folder / "g.txt").string(), unreachable),
              "The source and the destination must be absolute paths: a.txt, " +
                  (folder / "g.txt").string());
    EXPECT_EQ(unreachable.calls, 0);
}

}  // namespace
}  // namespace corvane
