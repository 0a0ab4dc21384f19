#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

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

}  // namespace
}  // namespace corvane
