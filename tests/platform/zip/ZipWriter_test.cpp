#include "platform/zip/ZipWriter.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TempRoot.h"
#include "tests/support/ZipEntries.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ZipWriterTest : public ::testing::Test {
  protected:
    fs::path at(const std::string& relative) const { return root_.path() / relative; }
    void write(const std::string& relative, const std::string& content) const {
        root_.writeFile(relative, content);
    }

    testing::TempRoot root_;
};

// The archive holds the folders asked for and nothing reached through them: a link inside a
// folder could point at any file of the machine's, a FIFO would hold the writer forever.
TEST_F(ZipWriterTest, FoldersAreTakenWholeWithoutWhatLeadsOutOfThem) {
    write("logs/agent.log", "agent line\n");
    write("logs/old/agent.1.log", std::string(100000, 'x'));
    write("secret/shadow", "root only\n");
    fs::create_symlink(at("secret/shadow"), at("logs/shadow-link"));
    fs::create_directory_symlink(at("secret"), at("logs/secret-folder-link"));
    ASSERT_EQ(::mkfifo(at("logs/pipe").c_str(), 0600), 0);
    write("extra.txt", "named directly\n");
    fs::create_symlink(at("extra.txt"), at("extra-link.txt"));

    ASSERT_FALSE(writeZipArchive({at("logs"), at("extra-link.txt")}, at("out.zip")));

    const std::string bytes = fileText(at("out.zip"));
    EXPECT_EQ(testing::zipEntries(bytes),
              (std::set<std::string>{"logs/", "logs/agent.log", "logs/old/", "logs/old/agent.1.log",
                                     "extra-link.txt"}));
    const auto files = testing::zipFileContents(bytes);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->at("logs/agent.log"), "agent line\n");
    EXPECT_EQ(files->at("logs/old/agent.1.log"), std::string(100000, 'x'));
    // An item named directly is read through its link.
    EXPECT_EQ(files->at("extra-link.txt"), "named directly\n");
}

TEST_F(ZipWriterTest, AFailedWriteLeavesNoArchiveAndSaysWhy) {
    write("logs/agent.log", "agent line\n");
    write("not-a-folder", "a file");
    const struct {
        const char* why;
        std::vector<fs::path> items;
        fs::path archive;
        const char* says;
    } cases[] = {
        {"an item that is not there",
         {at("logs"), at("missing.log")},
         at("out.zip"),
         "missing.log"},
        {"a folder of the archive that is a file",
         {at("logs")},
         at("not-a-folder/out.zip"),
         "out.zip"},
        {"a folder of the archive that is not there", {at("logs")}, at("none/out.zip"), "out.zip"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        const auto failed = writeZipArchive(row.items, row.archive);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->domain, "ZipArchiveErrorDomain");
        EXPECT_NE(failed->description.find(row.says), std::string::npos) << failed->description;
        std::error_code ignored;
        EXPECT_FALSE(fs::exists(row.archive, ignored));
    }
}

TEST_F(ZipWriterTest, ProgressRisesToTheWholeArchive) {
    for (int i = 0; i < 20; ++i) {
        write("logs/part" + std::to_string(i) + ".log", std::string(20000, 'a' + i));
    }
    std::vector<double> reported;
    ASSERT_FALSE(writeZipArchive(
        {at("logs")}, at("out.zip"), [&](double fraction) { reported.push_back(fraction); }, 0.1));
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_DOUBLE_EQ(reported.back(), 1.0);
    EXPECT_EQ(testing::zipFileContents(fileText(at("out.zip")))->size(), 20U);
}

}  // namespace
}  // namespace corvane
