#include "Corvane_Agent/helper_client/CustomFileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CustomFileManagerTest : public ::testing::Test {
  protected:
    void TearDown() override { recorder_->uninstall(); }

    std::string path(const std::string& relative) const {
        return (root_.path() / relative).string();
    }

    testing::TempRoot root_;
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

TEST_F(CustomFileManagerTest, FileIsDeletedAsRootThroughTheHelper) {
    testing::HelperTestBed bed;
    bed.root.writeFile("protected/file.txt", "x");
    const std::string file = (bed.root.path() / "protected/file.txt").string();
    CustomFileManager::deleteFileUsingRoot(file, bed.remote);
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return recorder_->has(LogLevel::INFO, "Output : success()"); }, 30s));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(bed.helperLog().find(R"(["rm", "-f", ")" + file + "\"]"), std::string::npos);
}

TEST_F(CustomFileManagerTest, MissingFileIsLoggedWithoutContactingTheHelper) {
    testing::CountingProxySource helper;
    CustomFileManager::deleteFileUsingRoot(path("missing.txt"), helper);
    EXPECT_TRUE(recorder_->has(LogLevel::WARN, "File not found: " + path("missing.txt")));
    EXPECT_EQ(helper.calls, 0);
}

TEST_F(CustomFileManagerTest, RelativePathIsRefusedWithoutContactingTheHelper) {
    testing::CountingProxySource helper;
    CustomFileManager::deleteFileUsingRoot("-rf", helper);
    EXPECT_TRUE(
        recorder_->has(LogLevel::ERROR, "deleting file refused, not an absolute path: -rf"));
    EXPECT_EQ(helper.calls, 0);
}

TEST_F(CustomFileManagerTest, UnreachableHelperIsLogged) {
    testing::CountingProxySource helper;
    root_.writeFile("file.txt", "x");
    CustomFileManager::deleteFileUsingRoot(path("file.txt"), helper);
    EXPECT_TRUE(recorder_->has(LogLevel::ERROR,
                               "Error : Helper connection error. not reachable in this test"));
    EXPECT_EQ(helper.calls, 1);
}

TEST_F(CustomFileManagerTest, FolderIsEmptiedAndKept) {
    root_.writeFile("folder/a.txt", "a");
    root_.writeFile("folder/.hidden", "h");
    root_.writeFile("folder/sub/b.txt", "b");
    CustomFileManager::deleteFilesInDirectory(path("folder"));
    EXPECT_TRUE(fs::is_directory(path("folder")));
    EXPECT_TRUE(fs::is_empty(path("folder")));
    for (const char* entry : {"a.txt", ".hidden", "sub"}) {
        EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Deleted file: " + path("folder/") + entry))
            << entry;
    }
}

TEST_F(CustomFileManagerTest, FolderThatIsMissingOrNoFolderIsLogged) {
    CustomFileManager::deleteFilesInDirectory(path("missing"));
    EXPECT_TRUE(recorder_->has(LogLevel::WARN, "Directory not found: " + path("missing")));

    root_.writeFile("plain", "kept");
    CustomFileManager::deleteFilesInDirectory(path("plain"));
    EXPECT_TRUE(
        recorder_->contains("Failed to delete files in directory: " + path("plain") + ". Error: "));
    EXPECT_EQ(testing::readFile(path("plain")), "kept");
}

TEST_F(CustomFileManagerTest, CreatePathReportsWhetherTheFolderWasCreated) {
    root_.writeFile("plain", "");
    fs::create_directories(path("existing"));
    struct Case {
        const char* relative;
        bool intermediate;
        bool created;
    };
    for (const Case& c : {Case{"a/b/c", true, true}, Case{"x/y", false, false},
                          Case{"existing", true, true}, Case{"existing", false, false},
                          Case{"plain/sub", true, false}, Case{"plain", true, false}}) {
        SCOPED_TRACE(std::string(c.relative) + (c.intermediate ? " with parents" : ""));
        const Url url = Url::fileURL(path(c.relative));
        EXPECT_EQ(CustomFileManager::createPath(url, c.intermediate), c.created);
        if (c.created) {
            EXPECT_TRUE(fs::is_directory(path(c.relative)));
        }
        EXPECT_EQ(recorder_->contains("Error in creating folder/file at: " + url.absoluteString() +
                                      " with "),
                  !c.created);
    }
    struct stat status {};
    ::stat(path("a/b").c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0755u);

    ASSERT_TRUE(CustomFileManager::createPath(Url::fileURL(path("private")), false,
                                              FileAttributes{.posixPermissions = 0700}));
    ::stat(path("private").c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace corvane
