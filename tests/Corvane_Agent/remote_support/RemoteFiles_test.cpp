#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/RemoteFileCommands.h"
#include "Corvane_Agent/remote_support/RemoteFileTexts.h"
#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/url/Url.h"
#include "tests/Corvane_Agent/remote_support/RemoteFileTestSupport.h"
#include "tests/support/FileReads.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipEntries.h"
#include "user_worker/WorkerLimits.h"

namespace corvane::remote_support::testing {
namespace {

namespace fs = std::filesystem;
using corvane::testing::RecordingLogWriter;
using corvane::testing::TempRoot;
using nlohmann::json;

// 4 March 2021 at noon UTC: the same day in every time zone the tests may run in.
constexpr std::time_t kFixtureNoon = 1614859200;

std::string lengthField(std::size_t characters) {
    return file_texts::padded(static_cast<std::int64_t>(characters), 5);
}

void writeBytes(const fs::path& path, std::size_t count) {
    std::ofstream(path, std::ios::binary) << std::string(count, 'b');
}

void pinModified(const fs::path& path) {
    const timespec times[2] = {{kFixtureNoon, 0}, {kFixtureNoon, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class RemoteFilesTest : public ::testing::Test {
  protected:
    RemoteFilesTest()
        : commands_({.openFile = [this](const fs::path& path) { opened_.push_back(path); },
                     .consoleUser = [this] { return consoleUser_; },
                     .userTasks = std::make_shared<asuser::WorkerTaskRunner>(
                         corvane::testing::reachableProgram(CORVANE_USER_WORKER_PATH)),
                     .uuids = UuidSource::seeded(7)}) {}

    RemoteCommand command(const std::string& text) {
        RemoteCommand made;
        made.code = text.substr(0, 5);
        made.text = text;
        made.bytes.assign(text.begin(), text.end());
        made.peer = "peer-1";
        return made;
    }

    // Sends an "FS:LI" text and reads its one answer back; null when nothing was sent.
    json list(const std::string& body, bool nextGen = false) {
        replies_.nextGen = nextGen;
        replies_.messages.clear();
        commands_.handleFileCommand(command("FS:LI00000" + body), replies_);
        if (replies_.messages.empty()) {
            return nullptr;
        }
        EXPECT_EQ(replies_.messages.size(), 1u);
        const auto& message = replies_.messages.front();
        EXPECT_EQ(message.code, "FI-FS:LI");
        const std::string header = nextGen ? "FI-FS:LI" : "FS:LI";
        const std::string text(message.data.begin(), message.data.end());
        EXPECT_EQ(text.substr(0, header.size()), header);
        const std::size_t length = std::stoul(text.substr(header.size(), 5));
        EXPECT_EQ(length, message.data.size() - header.size() - 5);
        return json::parse(gunzipped(message.data.data() + header.size() + 5, length));
    }

    static std::string b64(const std::string& path) { return base64Encode(path); }
    int logged(const std::string& message) const {
        int count = 0;
        for (const auto& entry : log_->entries()) {
            count += entry.message == message;
        }
        return count;
    }

    TempRoot root_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
    std::vector<fs::path> opened_;
    // Root at the console acts as root without capabilities (its own files, and those others may
    // reach); the rights tests put another user there.
    std::string consoleUser_ = "root";
    RemoteFileCommands commands_;
    RecordedFileReplies replies_;
};

TEST_F(RemoteFilesTest, OpenWithInitAndTreeListsTheRootWithOneLevelOfFolders) {
    const json answer = list(
        json{
            {"cmd", "open"}, {"target", b64(root_.path().string())}, {"init", true}, {"tree", true}}
            .dump(),
        true);
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer["params"], (json{{"archives", json::array()},
                                      {"dotFiles", true},
                                      {"extract", json::array()},
                                      {"uplMaxSize", "10M"},
                                      {"url", "/"}}));
    EXPECT_EQ(answer["disabled"], json::array());
    EXPECT_EQ(answer["contenttype"], "Json");
    EXPECT_EQ(answer["cwd"]["rel"], "/");
    const json& tree = answer["tree"];
    EXPECT_EQ(tree["name"], "/");
    EXPECT_EQ(tree["hash"], b64("/"));
    ASSERT_FALSE(tree["dirs"].empty());
    bool sawTmp = false;
    for (const auto& folder : tree["dirs"]) {
        EXPECT_EQ(folder["dirs"], json::object());
        EXPECT_TRUE(fs::is_directory(fs::symlink_status("/" + folder["name"].get<std::string>())));
        sawTmp = sawTmp || folder["name"] == "tmp";
    }
    EXPECT_TRUE(sawTmp);

    // "tree" without "init" lists the target and adds no tree.
    const json target =
        list(json{{"cmd", "open"}, {"target", b64(root_.path().string())}, {"tree", true}}.dump());
    EXPECT_EQ(target["params"]["url"], root_.path().string());
    EXPECT_FALSE(target.contains("tree"));
}

TEST_F(RemoteFilesTest, EntriesDescribeEachItemWithoutFollowingLinks) {
    const fs::path folder = root_.path() / "fixture";
    fs::create_directories(folder / "sub");
    writeBytes(folder / "report.PDF", 1234);
    writeBytes(folder / "setup.exe", 10);
    writeBytes(folder / "notes", 3);
    fs::create_directory_symlink(folder / "sub", folder / "link");
    const std::string badName = "bad\xff.txt";
    writeBytes(folder / badName, 1);
    for (const auto& item : fs::directory_iterator(folder)) {
        pinModified(item.path());
    }

    const json answer = list(json{{"cmd", "open"}, {"target", b64(folder.string())}}.dump());
    std::map<std::string, json> byHash;
    for (const auto& entry : answer["cdc"]) {
        byHash[entry["hash"].get<std::string>()] = entry;
    }
    ASSERT_EQ(byHash.size(), 6u);
    struct Case {
        std::string name;
        std::string mime;
        std::int64_t size;
    };
    const std::vector<Case> cases = {
        {"report.PDF", "application/pdf", 1234},
        {"setup.exe", "application/x-x509-ca-cert", 10},
        {"notes", "application/unknown", 3},
        {"link", "application/unknown", -1},
        {"sub", "directory", -1},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        const fs::path path = folder / expected.name;
        const json& entry = byHash[b64(path.string())];
        EXPECT_EQ(entry["name"], expected.name);
        EXPECT_EQ(entry["url"], path.string());
        EXPECT_EQ(entry["mime"], expected.mime);
        EXPECT_EQ(entry["date"], "04-03-2021");
        EXPECT_EQ(entry["rm"], true);
        if (expected.size >= 0) {
            EXPECT_EQ(entry["size"], expected.size);
        }
    }
    // A name that is not UTF-8 is shown repaired; its hash keeps the real bytes.
    const json& bad = byHash[b64((folder / badName).string())];
    EXPECT_EQ(bad["name"], "bad\xEF\xBF\xBD.txt");

    EXPECT_EQ(answer["cwd"]["rel"], folder.string());
    EXPECT_EQ(answer["cwd"]["name"], "fixture");
    EXPECT_EQ(answer["cwd"]["mime"], "directory");
}

TEST_F(RemoteFilesTest, AFolderBeyondTheEntryBoundIsRefusedWhole) {
    const fs::path folder = root_.path() / "crowded";
    fs::create_directories(folder);
    ::chmod(root_.path().c_str(), 0755);
    const OwnedDescriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t index = 0; index <= user_worker::kListingMaxEntries; ++index) {
        const std::string name = "f" + std::to_string(index);
        const OwnedDescriptor file(::openat(at.get(), name.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_GE(file.get(), 0);
    }
    // Read as the listing answers it, before the wire's framing.
    const UserFiles files(std::make_shared<asuser::WorkerTaskRunner>(
                              corvane::testing::reachableProgram(CORVANE_USER_WORKER_PATH)),
                          "nobody");
    const auto data = RSHelperFiles::getFileSystemData(files, folder.string(), false, false, "");
    const json over = json::parse(gunzipped(data.data(), data.size()));
    EXPECT_TRUE(over["cdc"].empty());
    EXPECT_EQ(over["error"], "The folder holds more than " +
                                 std::to_string(user_worker::kListingMaxEntries) + " items");
}

TEST_F(RemoteFilesTest, MkdirAndRmChangeTheFolderAndListIt) {
    const fs::path folder = root_.path() / "work";
    fs::create_directories(folder);
    const std::string mkdir =
        json{{"cmd", "mkdir"}, {"current", b64(folder.string())}, {"name", "x"}}.dump();
    EXPECT_EQ(list(mkdir)["params"]["url"], folder.string());
    EXPECT_TRUE(fs::is_directory(folder / "x"));
    EXPECT_EQ(list(mkdir)["params"]["url"], folder.string()) << "a second time still lists";
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Could not create the folder: File exists"));

    writeBytes(folder / "a", 1);
    const json rm = list(
        json{{"cmd", "rm"},
             {"current", b64(folder.string())},
             {"targets", {b64((folder / "a").string()), "%%%", 5, b64((folder / "x").string())}}}
            .dump());
    EXPECT_EQ(rm["params"]["url"], folder.string());
    EXPECT_FALSE(fs::exists(folder / "a"));
    EXPECT_FALSE(fs::exists(folder / "x"));
    EXPECT_EQ(rm["cdc"], json::array());
}

// Everything below `folder`, as relative paths.
std::set<std::string> treeOf(const fs::path& folder) {
    std::set<std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        items.insert(fs::relative(entry.path(), folder).string());
    }
    return items;
}

TEST_F(RemoteFilesTest, AFolderNameFromTheViewerIsOnePathComponent) {
    const fs::path work = root_.path() / "work";
    fs::create_directories(work / "current" / "a");
    const auto before = treeOf(work);
    const std::string refusal =
        "Could not create the folder: a name must be a single path component (not empty, no "
        "\"/\", not \".\" or \"..\").";
    int refused = 0;
    for (const std::string& name :
         {std::string(".."), std::string("../escape"), std::string("."), std::string("a/b"),
          std::string(""), std::string("x\0y", 3), std::string("/abs")}) {
        SCOPED_TRACE(name);
        const json answer = list(json{
            {"cmd", "mkdir"},
            {"current", b64((work / "current").string())},
            {"name", name}}.dump());
        EXPECT_EQ(answer["params"]["url"], (work / "current").string()) << "still listed";
        EXPECT_EQ(treeOf(work), before) << "nothing made";
        EXPECT_EQ(logged(refusal), ++refused);
    }
    EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(RemoteFilesTest, CommandsThatCannotBeUnderstoodListTheRootOrTheDefaultFolder) {
    fs::create_directories(root_.path() / "home");
    const std::string defaultFolder = (root_.path() / "home").string();
    struct Case {
        std::string body;
        std::string url;  // of "params"
        std::string rel;  // of "cwd"
    };
    const std::vector<Case> cases = {
        {"not json", "/", "/"},
        {R"({"cmd":"open","target":"***"})", "/", "/"},
        {json{{"cmd", "open"}, {"target", base64Encode(std::string("\xff\xfe"))}}.dump(), "/", "/"},
        {R"({"cmd":"open","target":""})", "", defaultFolder},
        {R"({"cmd":"other"})", "", defaultFolder},
        {R"({"cmd":"mkdir","name":"y"})", "", defaultFolder},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.body);
        const json answer = list(item.body);
        ASSERT_FALSE(answer.is_null());
        EXPECT_EQ(answer["params"]["url"], item.url);
        EXPECT_EQ(answer["cwd"]["rel"], item.rel);
    }
    // Nothing at all for these.
    for (const std::string& text :
         {std::string("FS:LI0000"), std::string(R"(FS:LI00000{"cmd":"open","init":"yes"})"),
          std::string(R"(FS:LI00000{"cmd":"open","target":7})")}) {
        replies_.messages.clear();
        commands_.handleFileCommand(command(text), replies_);
        EXPECT_TRUE(replies_.messages.empty()) << text;
    }
}

TEST_F(RemoteFilesTest, OpenHandsTheRestOfTheTextToTheWorkspaceAsOnePath) {
    commands_.handleFileCommand(command("FS:OP00000"), replies_);
    EXPECT_TRUE(opened_.empty());
    commands_.handleFileCommand(command("FS:OP00000/tmp/a b \"c\";rm -rf x"), replies_);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_.front(), "/tmp/a b \"c\";rm -rf x");
    EXPECT_TRUE(replies_.frames.empty() && replies_.messages.empty());
}

TEST_F(RemoteFilesTest, UploadResumesAtTheFileSizeAndReportsProgress) {
    const std::string path = (root_.path() / "up.bin").string();
    writeBytes(path, 300);
    const auto announce = [&](const std::string& length, const std::string& size) {
        commands_.handleFileCommand(command("FS:RU" + length + path + std::string(15, 'z') + size),
                                    replies_);
    };
    const std::string length = lengthField(path.size());
    announce(length, "000000000001000");
    ASSERT_EQ(replies_.frames.size(), 1u);
    EXPECT_EQ(replies_.frames[0], "FS:RU" + length + path + "000000000000300");
    EXPECT_TRUE(commands_.uploadInProgress(replies_));

    RemoteCommand chunk;
    chunk.bytes.assign(700, 'c');
    commands_.writeUploadChunk(chunk, replies_);
    ASSERT_EQ(replies_.frames.size(), 3u);
    EXPECT_EQ(replies_.frames[1], "FS:UP100");
    EXPECT_EQ(replies_.frames[2], "FS:UC" + length + path);
    EXPECT_EQ(fs::file_size(path), 1000u);

    // Fields that are not numbers give no reply and announce nothing.
    replies_.frames.clear();
    announce("0x012", "000000000001000");
    announce(length, "00000000000100x");
    EXPECT_TRUE(replies_.frames.empty());
    EXPECT_FALSE(commands_.uploadInProgress(replies_));

    // A first chunk creates the file; a size of 0 reports 0 percent.
    const std::string fresh = (root_.path() / "fresh.bin").string();
    commands_.handleFileCommand(command("FS:RU" + lengthField(fresh.size()) + fresh +
                                        std::string(15, 'z') + "000000000000000"),
                                replies_);
    ASSERT_EQ(replies_.frames.size(), 1u);
    EXPECT_EQ(replies_.frames[0], "FS:RU" + lengthField(fresh.size()) + fresh + "000000000000000");
    chunk.bytes.assign(5, 'n');
    commands_.writeUploadChunk(chunk, replies_);
    EXPECT_EQ(replies_.frames.back(), "FS:UP000");
    EXPECT_EQ(fs::file_size(fresh), 5u);

    // The session's end forgets the upload.
    commands_.sessionEnded(replies_, false);
    EXPECT_FALSE(commands_.uploadInProgress(replies_));
}

class RemoteDownloadsTest : public RemoteFilesTest {
  protected:
    void SetUp() override {
        items_ = root_.path() / "items";
        fs::create_directories(items_ / "folder+one" / "inner");
        std::ofstream(items_ / "folder+one" / "inner" / "deep.txt") << "deep";
        std::ofstream(items_ / "a+b.txt") << "plus";
        replies_.nextGen = true;
    }

    void request(const std::string& paths, FileRequestType type) {
        commands_.handleDownloadRequest(DownloadMsgPayload{"x", "peer-9", paths, "G", type},
                                        replies_);
    }

    fs::path documents() const { return root_.dataFolder() / "Documents"; }

    fs::path items_;
};

// The one answer to a download request of "peer-9" with GUID "G" that gives nothing.
std::vector<std::vector<std::string>> failedDownload(const std::string& cause) {
    return {{"peer-9", "G", "", cause}};
}

TEST_F(RemoteDownloadsTest, SeveralItemsAreZippedIntoOneArchiveOfAPrivateFolder) {
    request((items_ / "a+b.txt").string() + "," + (items_ / "folder+one").string(),
            FileRequestType::MultipleFilesFolders);
    ASSERT_EQ(replies_.downloads.size(), 1u);
    const auto& response = replies_.downloads.front();
    EXPECT_EQ(response[0], "peer-9");
    EXPECT_EQ(response[1], "G");
    const auto location = Url::parse(response[2]);
    ASSERT_TRUE(location);
    const fs::path archive = location->filePath();
    EXPECT_EQ(location->absoluteString(), Url::fileURL(archive).absoluteString());
    EXPECT_EQ(archive.filename(), "vorn_temp.zip");
    EXPECT_EQ(archive.parent_path().parent_path(), documents());
    EXPECT_EQ(archive.parent_path().filename().string().size(), 36u) << "a UUID";
    EXPECT_EQ(corvane::testing::modeOf(archive.parent_path()) & 0777, 0700u);
    const auto entries = corvane::testing::zipEntries(corvane::testing::readFile(archive));
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::set<std::string>{"a+b.txt", "folder+one/", "folder+one/inner/",
                                               "folder+one/inner/deep.txt"}));

    // The link's end removes the folders made for it.
    commands_.sessionEnded(replies_, true);
    EXPECT_FALSE(fs::exists(archive.parent_path()));
}

TEST_F(RemoteDownloadsTest, EachRequestTypeCopiesOrZips) {
    struct Case {
        std::string path;
        FileRequestType type;
        std::string answered;  // the file name the response points at
    };
    const std::string file = (items_ / "a+b.txt").string();
    const std::string folder = (items_ / "folder+one").string();
    const std::vector<Case> cases = {
        {folder, FileRequestType::SingleFolder, "vorn_temp.zip"},
        {file, FileRequestType::FileTypeUnknown, "a+b.txt"},
        {folder, FileRequestType::FileTypeUnknown, "vorn_temp.zip"},
        {file, FileRequestType::SingleFile, "a+b.txt"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path + " " + std::string(rawValue(item.type)));
        replies_.downloads.clear();
        request(item.path, item.type);
        ASSERT_EQ(replies_.downloads.size(), 1u);
        const fs::path answered = Url::parse(replies_.downloads[0][2])->filePath();
        EXPECT_EQ(answered.filename(), item.answered);
        if (item.answered == "a+b.txt") {
            EXPECT_EQ(corvane::testing::readFile(answered), "plus");
        } else {
            EXPECT_TRUE(corvane::testing::zipEntries(corvane::testing::readFile(answered)));
        }
    }
    // A missing item is answered with the cause.
    replies_.downloads.clear();
    request((items_ / "missing").string(), FileRequestType::SingleFile);
    EXPECT_EQ(replies_.downloads, failedDownload("No such file or directory"));
    EXPECT_TRUE(log_->contains("[V2 REMOTE] File Error creating temporary folder or copying file"));
}

TEST_F(RemoteDownloadsTest, SourcesWithoutANameOfTheirOwnOrOverTheBoundAreRefusedFirst) {
    fs::create_directories(items_ / "big");
    {
        // Sparse: two gigabytes on paper, nothing on the disk.
        std::ofstream(items_ / "big" / "sparse.bin");
        fs::resize_file(items_ / "big" / "sparse.bin", std::uintmax_t{2} << 30);
        // Each under the bound, the two together over it.
        for (const char* name : {"first.bin", "second.bin"}) {
            std::ofstream(items_ / name);
            fs::resize_file(items_ / name, std::uintmax_t{3} << 28);
        }
    }
    fs::create_symlink("/", items_ / "to-root");
    const std::string overTheBound = "the files of the request come to more than 1073741824 bytes";
    struct Case {
        std::string path;
        FileRequestType type;
        std::string failureLine;
        std::string cause;
    };
    const std::string copyError =
        "[V2 REMOTE] File Error creating temporary folder or copying file: ";
    const std::string zipError = "[V2 REMOTE] File create zip error : ";
    const std::vector<Case> cases = {
        {(items_ / "folder+one" / "..").string(), FileRequestType::SingleFile, copyError,
         "Invalid argument"},
        {(items_ / "folder+one" / ".").string(), FileRequestType::SingleFile, copyError,
         "Invalid argument"},
        {"/", FileRequestType::SingleFile, copyError, "Invalid argument"},
        {"/", FileRequestType::FileTypeUnknown, zipError, "Invalid argument"},
        {(items_ / "to-root").string(), FileRequestType::SingleFolder, zipError,
         "Invalid argument"},
        {(items_ / "big" / "sparse.bin").string(), FileRequestType::SingleFile, copyError,
         overTheBound},
        {(items_ / "a+b.txt").string() + "," + (items_ / "big").string(),
         FileRequestType::MultipleFilesFolders, zipError, overTheBound},
        {(items_ / "first.bin").string() + "," + (items_ / "second.bin").string(),
         FileRequestType::MultipleFilesFolders, zipError, overTheBound},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path + " " + std::string(rawValue(item.type)));
        const int before = logged(item.failureLine + item.cause);
        replies_.downloads.clear();
        request(item.path, item.type);
        EXPECT_EQ(replies_.downloads, failedDownload(item.cause));
        EXPECT_EQ(logged(item.failureLine + item.cause), before + 1);
        EXPECT_TRUE(!fs::exists(documents()) || fs::is_empty(documents()));
    }
}

TEST_F(RemoteDownloadsTest, ALinkIsCopiedIntoTheRequestFolderAndTheEndRemovesIt) {
    const fs::path outside = root_.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "kept.txt") << "kept";
    fs::create_symlink(outside, items_ / "link");
    fs::create_symlink("/", outside / "to-root");

    request((items_ / "link").string(), FileRequestType::SingleFile);
    ASSERT_EQ(replies_.downloads.size(), 1u);
    const fs::path copy = Url::parse(replies_.downloads[0][2])->filePath();
    EXPECT_EQ(copy.parent_path().parent_path(), documents());
    EXPECT_EQ(corvane::testing::readFile(copy / "kept.txt"), "kept");
    // A link inside is copied as a link, not as what it leads to.
    EXPECT_TRUE(fs::is_symlink(copy / "to-root"));

    commands_.sessionEnded(replies_, true);
    EXPECT_TRUE(fs::is_empty(documents()));
    EXPECT_EQ(corvane::testing::readFile(outside / "kept.txt"), "kept");
}

constexpr uid_t kNobody = 65534;

// nobody at the console, a folder of root's with a root-only file and a file for all to read, and
// a folder of nobody's own with a file of theirs; nobody can reach the folders and the data
// folder's "Documents".
class RemoteFileRightsTest : public RemoteFilesTest {
  protected:
    void SetUp() override {
        consoleUser_ = "nobody";
        replies_.nextGen = true;
        const fs::path documents = root_.dataFolder() / "Documents";
        fs::create_directories(documents);
        for (fs::path folder = documents; folder != root_.path().parent_path();
             folder = folder.parent_path()) {
            ::chmod(folder.c_str(), 0755);
        }
        roots_ = root_.path() / "roots";
        mine_ = root_.path() / "mine";
        fs::create_directories(roots_);
        fs::create_directories(mine_);
        ::chmod(roots_.c_str(), 0755);
        std::ofstream(roots_ / "secret") << "root only";
        ::chmod((roots_ / "secret").c_str(), 0600);
        std::ofstream(roots_ / "plain") << "for all";
        ::chmod((roots_ / "plain").c_str(), 0644);
        std::ofstream(mine_ / "own.txt") << "mine";
        ASSERT_EQ(::chown(mine_.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((mine_ / "own.txt").c_str(), kNobody, kNobody), 0);
    }

    void download(const fs::path& path, FileRequestType type) {
        replies_.downloads.clear();
        commands_.handleDownloadRequest(DownloadMsgPayload{"x", "peer-9", path.string(), "G", type},
                                        replies_);
    }
    void upload(const fs::path& path) {
        commands_.handleFileCommand(
            command("FS:RU" + lengthField(path.string().size()) + path.string() +
                    std::string(15, 'z') + "000000000000004"),
            replies_);
        RemoteCommand chunk;
        chunk.bytes.assign(4, 'u');
        commands_.writeUploadChunk(chunk, replies_);
    }
    json remove(const fs::path& path) {
        return list(json{{"cmd", "rm"},
                         {"current", b64(path.parent_path().string())},
                         {"targets", {b64(path.string())}}}
                        .dump(),
                    true);
    }
    json makeFolder(const fs::path& in) {
        return list(json{{"cmd", "mkdir"}, {"current", b64(in.string())}, {"name", "made"}}.dump(),
                    true);
    }

    fs::path roots_;
    fs::path mine_;
};

TEST_F(RemoteFileRightsTest, TheViewerReachesOnlyWhatTheConsoleUserMay) {
    // A root-only file is neither copied nor zipped for the viewer, who is told why.
    download(roots_ / "secret", FileRequestType::SingleFile);
    EXPECT_EQ(replies_.downloads, failedDownload("Permission denied"));
    EXPECT_TRUE(log_->has(LogLevel::ERROR,
                          "[V2 REMOTE] File Error creating temporary folder or copying file: "
                          "Permission denied"));
    download(roots_ / "secret", FileRequestType::MultipleFilesFolders);
    ASSERT_EQ(replies_.downloads.size(), 1u);
    EXPECT_EQ(replies_.downloads[0][2], "");
    EXPECT_TRUE(replies_.downloads[0][3].ends_with("Permission denied"))
        << replies_.downloads[0][3];
    EXPECT_TRUE(log_->contains("[V2 REMOTE] File create zip error : "));
    // The viewer's paths stay out of the failure lines.
    EXPECT_FALSE(log_->contains((roots_ / "secret").string()));
    for (const auto& entry : fs::recursive_directory_iterator(root_.dataFolder() / "Documents")) {
        EXPECT_NE(entry.path().filename(), "secret");
    }

    // Root's files stay where they are; nothing is made or written in root's folder, and the
    // viewer is told why.
    EXPECT_EQ(remove(roots_ / "plain")["error"], "Could not remove the item: Permission denied");
    EXPECT_TRUE(fs::exists(roots_ / "plain"));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Ooops! Something went wrong: Permission denied"));
    EXPECT_EQ(makeFolder(roots_)["error"], "Could not create the folder: Permission denied");
    EXPECT_FALSE(fs::exists(roots_ / "made"));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Could not create the folder: Permission denied"));
    replies_.frames.clear();
    upload(roots_ / "up.bin");
    EXPECT_FALSE(fs::exists(roots_ / "up.bin"));
    // The upload ends with its cause, not with a progress frame that stands still.
    ASSERT_EQ(replies_.frames.size(), 2u);
    EXPECT_TRUE(replies_.frames[0].starts_with("FS:RU"));
    EXPECT_EQ(replies_.frames[1], "FS:UE00045Could not write the upload: Permission denied");
    EXPECT_FALSE(commands_.uploadInProgress(replies_));
    RemoteCommand later;
    later.bytes.assign(4, 'u');
    commands_.writeUploadChunk(later, replies_);
    EXPECT_EQ(replies_.frames.size(), 2u) << "later chunks are not written";

    // The listing tells what the user may do.
    const json listed = list(json{{"cmd", "open"}, {"target", b64(roots_.string())}}.dump(), true);
    std::map<std::string, std::vector<bool>> flags;
    for (const auto& entry : listed["cdc"]) {
        flags[entry["name"]] = {entry["read"], entry["write"], entry["rm"]};
    }
    EXPECT_EQ(flags["secret"], (std::vector<bool>{false, false, false}));
    EXPECT_EQ(flags["plain"], (std::vector<bool>{true, false, false}));

    // The user's own files are theirs to fetch, change and remove; what is made is theirs.
    download(mine_ / "own.txt", FileRequestType::SingleFile);
    ASSERT_EQ(replies_.downloads.size(), 1u);
    const fs::path copy = Url::parse(replies_.downloads[0][2])->filePath();
    EXPECT_EQ(corvane::testing::readFile(copy), "mine");
    makeFolder(mine_);
    upload(mine_ / "up.bin");
    for (const fs::path& made : {copy, copy.parent_path(), mine_ / "made", mine_ / "up.bin"}) {
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0) << made;
        EXPECT_EQ(status.st_uid, kNobody) << made;
    }
    remove(mine_ / "own.txt");
    EXPECT_FALSE(fs::exists(mine_ / "own.txt"));

    // The agent's own identity never changed: it still reads what only root may, and may still
    // leave a core dump.
    EXPECT_EQ(corvane::testing::readFile(roots_ / "secret"), "root only");
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
    commands_.sessionEnded(replies_, true);
    EXPECT_FALSE(fs::exists(copy.parent_path()));
}

std::string firstLines(const std::string& text, std::size_t lines) {
    std::string first;
    std::istringstream in(text);
    for (std::string line; lines-- > 0 && std::getline(in, line);) {
        first += line + "\n";
    }
    return first;
}

// The first lines of `file` as a process of nobody's own reads them.
std::string firstLinesAsNobody(const fs::path& file, std::size_t lines) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(2);
        }
        std::ifstream in(file);
        std::string text;
        for (std::string line; text.size() < 1 << 20 && std::getline(in, line);) {
            text += line + "\n";
        }
        ::_exit(::write(ends[1], text.data(), text.size()) >= 0 ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return firstLines(text, lines);
}

// The kernel hides its addresses from a process without CAP_SYSLOG: the archive holds what
// nobody's own process reads, not what root would.
TEST_F(RemoteFileRightsTest, KernelSymbolsAreDownloadedAsTheConsoleUserSeesThem) {
    const std::string expected = firstLinesAsNobody("/proc/kallsyms", 20);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.substr(0, 16), std::string(16, '0'));

    download("/proc/kallsyms", FileRequestType::MultipleFilesFolders);
    ASSERT_EQ(replies_.downloads.size(), 1u);
    ASSERT_EQ(replies_.downloads[0][3], "");
    const fs::path archive = Url::parse(replies_.downloads[0][2])->filePath();
    const auto entry =
        corvane::testing::zipEntryText(corvane::testing::readFile(archive), "kallsyms");
    ASSERT_TRUE(entry);
    EXPECT_EQ(firstLines(*entry, 20), expected);
    commands_.sessionEnded(replies_, true);
}

// Opening a FIFO for writing would wait for a reader: the upload is refused at once, with its
// cause, and the main queue goes on answering meanwhile.
TEST_F(RemoteFileRightsTest, UploadOntoAFifoIsRefusedWhileTheMainQueueAnswers) {
    const fs::path fifo = mine_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chown(fifo.c_str(), kNobody, kNobody), 0);
    const fs::path link = mine_ / "link";
    fs::create_symlink(roots_ / "plain", link);
    for (const fs::path& target : {fifo, link}) {
        SCOPED_TRACE(target.filename().string());
        replies_.frames.clear();
        bool answered = false;
        DispatchQueue::main().async([&] { upload(target); });
        DispatchQueue::main().async([&] { answered = true; });
        ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return answered; }));
        ASSERT_EQ(replies_.frames.size(), 2u);
        EXPECT_EQ(replies_.frames[1], "FS:UE00046Could not write the upload: not a regular file");
        EXPECT_FALSE(commands_.uploadInProgress(replies_));
    }
    EXPECT_EQ(corvane::testing::readFile(roots_ / "plain"), "for all");
}

TEST_F(RemoteFileRightsTest, WithoutAConsoleUserNothingIsDoneAndEachCommandIsToldWhy) {
    consoleUser_ = "";
    // Listing, mkdir and rm: the answer of a listing that failed, with the cause.
    const json failed = failedListing("No user at the console");
    EXPECT_EQ(list(json{{"cmd", "open"}, {"target", b64(mine_.string())}}.dump()), failed);
    EXPECT_EQ(remove(mine_ / "own.txt"), failed);
    EXPECT_TRUE(fs::exists(mine_ / "own.txt"));
    EXPECT_EQ(makeFolder(mine_), failed);
    EXPECT_FALSE(fs::exists(mine_ / "made"));
    for (const auto type : {FileRequestType::SingleFile, FileRequestType::FileTypeUnknown,
                            FileRequestType::MultipleFilesFolders}) {
        download(mine_ / "own.txt", type);
        EXPECT_EQ(replies_.downloads, failedDownload("No user at the console"));
    }
    EXPECT_TRUE(fs::is_empty(root_.dataFolder() / "Documents"));
    // An upload: refused at its announcement, its chunks not written.
    upload(mine_ / "up.bin");
    EXPECT_EQ(replies_.frames, std::vector<std::string>{"FS:UE00022No user at the console"});
    EXPECT_FALSE(fs::exists(mine_ / "up.bin"));
    EXPECT_TRUE(log_->has(LogLevel::ERROR,
                          "[V2 REMOTE] File command not carried out: No user at the console"));
}

}  // namespace
}  // namespace corvane::remote_support::testing
