#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/LogEncryption.h"
#include "Corvane_Agent/core/LogFileWriter.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/syslog/SystemLog.h"
#include "tests/support/FileReads.h"
#include "tests/support/LogCipherTools.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingSystemLogSink.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using testing::modeOf;
using testing::readFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keys of the cipher as a reader outside the agent knows them.
struct CipherKeys {
    std::string passphrase;
    std::vector<unsigned char> salt;
    std::string iv;
};

const CipherKeys kTestKeys{"TestPassphrase0123456789",
                           {0x00, 0x9f, 0x3c, 0xff, 0x10, 0x7e, 0x81, 0x42},
                           "Init-Vector-16ch"};

// 2024-01-01T00:00:00Z, the manual clock's start.
constexpr long long kStartSeconds = 1704067200;
const std::string kStartName = "vorn_log_" + std::to_string(kStartSeconds);
const std::regex kEncipheredLine(
    R"(logrollover -  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (INFO|WARN|ERROR) [0-9A-Z]+\n)");

std::optional<std::vector<unsigned char>> base32HexDecode(std::string_view text) {
    std::vector<unsigned char> out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        int value = -1;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'A' && c <= 'V') {
            value = c - 'A' + 10;
        }
        if (value < 0) {
            return std::nullopt;
        }
        buffer = (buffer << 5) | static_cast<unsigned>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

// Reads an enciphered text back the way the outside log reader does, with OpenSSL alone.
class Decipherer {
  public:
    explicit Decipherer(const CipherKeys& keys) : iv_(keys.iv) {
        PKCS5_PBKDF2_HMAC(keys.passphrase.data(), static_cast<int>(keys.passphrase.size()),
                          keys.salt.data(), static_cast<int>(keys.salt.size()), 20, EVP_sha1(),
                          static_cast<int>(key_.size()), key_.data());
    }

    std::optional<std::string> operator()(std::string_view folded) const {
        const auto bytes = base32HexDecode(testing::unfoldBase32Padding(folded));
        if (!bytes || bytes->empty()) {
            return std::nullopt;
        }
        std::vector<unsigned char> plain(bytes->size() + 16);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int written = 0;
        int finalWritten = 0;
        const bool ok =
            EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key_.data(),
                               reinterpret_cast<const unsigned char*>(iv_.data())) == 1 &&
            EVP_DecryptUpdate(context, plain.data(), &written, bytes->data(),
                              static_cast<int>(bytes->size())) == 1 &&
            EVP_DecryptFinal_ex(context, plain.data() + written, &finalWritten) == 1;
        EVP_CIPHER_CTX_free(context);
        if (!ok) {
            return std::nullopt;
        }
        return std::string(plain.begin(), plain.begin() + written + finalWritten);
    }

  private:
    std::array<unsigned char, 32> key_{};
    std::string iv_;
};

// The enciphered part of a line: what follows the level word.
std::string cipherPart(const std::string& line) {
    static const std::regex kParts(R"(logrollover -  \S+ \S+ (INFO|WARN|ERROR) ([0-9A-Z]*)\n)");
    std::smatch match;
    return std::regex_match(line, match, kParts) ? match[2].str() : std::string();
}

std::string levelOf(const std::string& line) {
    static const std::regex kParts(R"(logrollover -  \S+ \S+ (INFO|WARN|ERROR) .*\n)");
    std::smatch match;
    return std::regex_match(line, match, kParts) ? match[1].str() : std::string();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// Name -> content of every entry of a ZIP archive.
std::map<std::string, std::string> readArchive(const fs::path& path) {
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        ADD_FAILURE() << "cannot open " << path << ": " << error;
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(file, content.data(), content.size()),
                  static_cast<zip_int64_t>(content.size()));
        zip_fclose(file);
        entries[stat.name] = std::move(content);
    }
    zip_close(archive);
    return entries;
}

void makeSparseFile(const fs::path& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

using RecordingSink = testing::RecordingSystemLogSink;

class LogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousSink_ = systemlog::installSink(sink_);
        fs::create_directories(root_.dataFolder());
    }

    void TearDown() override {
        Logger::shared().installWriter(previousWriter_);
        Logger::shared().setTag("");
        systemlog::installSink(previousSink_);
    }

    std::shared_ptr<LogFileWriter> makeWriter(
        std::uintmax_t rollOverBytes = logLimits::kRollOverBytes) {
        return std::make_shared<LogFileWriter>(LogFileWriter::Collaborators{
            .clock = clock_,
            .defaults = [this]() -> UserDefaults& { return *defaults_; },
            .encrypt = [this](std::string_view body) { return cipher_.encrypt(body); },
            .dataFolder = [this]() -> Result<fs::path> { return root_.dataFolder(); },
            .debugMode = [this] { return debug_.load(); },
            .rollOverBytes = rollOverBytes,
        });
    }

    // Makes `writer` the destination of Logger until the end of the test.
    void install(std::shared_ptr<LogWriter> writer) {
        auto previous = Logger::shared().installWriter(std::move(writer));
        if (!installed_) {
            previousWriter_ = std::move(previous);
            installed_ = true;
        }
    }

    fs::path logs() const { return root_.dataFolder() / "Logs"; }
    std::string currentName() const {
        return defaults_->string(std::string(kCurrentLogFileNameKey)).value_or("");
    }
    void setCurrentName(const std::string& name) {
        defaults_->set(std::string(kCurrentLogFileNameKey), name);
    }
    std::vector<std::string> lines(const std::string& name) const {
        return splitLines(readFile(logs() / (name + ".txt")));
    }
    std::set<std::string> logsEntries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(logs())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    testing::TempRoot root_;
    ManualClock clock_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>("com.brimlow.Corvane-Vorn");
    const LogEncryption cipher_{kTestKeys.passphrase, kTestKeys.salt, kTestKeys.iv};
    const Decipherer decipher_{kTestKeys};
    std::atomic<bool> debug_{false};
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<systemlog::Sink> previousSink_;
    std::shared_ptr<LogWriter> previousWriter_;
    bool installed_ = false;
};

TEST_F(LogWriterTest, MainThreadCallWritesOneEncipheredLineWithItsBody) {
    install(makeWriter());
    DispatchQueue::main().async(
        [] { Logger::shared().log(LogLevel::INFO, "dir/x.cpp", "saveData", 42, "a", 1); });
    testing::pumpMainUntilIdle();

    const auto written = lines(kStartName);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(std::regex_match(written[0], kEncipheredLine)) << written[0];
    EXPECT_EQ(written[0].rfind("logrollover -  2024-01-01 00:00:00.000 INFO ", 0), 0u);
    EXPECT_EQ(decipher_(cipherPart(written[0])), "| MT | [x.cpp:42] saveData - a 1\n");
}

TEST_F(LogWriterTest, BodyShowsThreadLevelTagAndItems) {
    install(makeWriter());
    auto queue = DispatchQueue::serial("h8.logwriter");
    queue->sync([] { Logger::shared().log(LogLevel::INFO, "dir/x.cpp", "saveData", 42, "a", 1); });
    Logger::shared().log(LogLevel::WARN, "y.cpp", "createzipFile(_:_:)", 7);
    Logger::shared().log(LogLevel::ERROR, "/abs/path/z.cpp", "run", 9, "code", -3, 2.5, "end");
    Logger::shared().setTag("Tagged");
    Logger::shared().log(LogLevel::INFO, "t.cpp", "ignored", 1, "x");

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"INFO", "| BT | [x.cpp:42] saveData - a 1\n"},
        {"WARN", "| BT | [y.cpp:7] createzipFile - \n"},
        {"ERROR", "| BT | [z.cpp:9] run - code -3 2.5 end\n"},
        {"INFO", "| BT | [t.cpp:1] Tagged - x\n"},
    };
    const auto written = lines(kStartName);
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(std::regex_match(written[i], kEncipheredLine)) << written[i];
        EXPECT_EQ(levelOf(written[i]), expected[i].first);
        EXPECT_EQ(decipher_(cipherPart(written[i])), expected[i].second);
    }
}

TEST_F(LogWriterTest, FirstLineOnFreshSystemStartsFileNamedAfterClockSeconds) {
    clock_.advance(1500ms);
    const std::string name = "vorn_log_" + std::to_string(kStartSeconds + 1);
    ::testing::internal::CaptureStdout();
    makeWriter()->write({LogLevel::INFO, "x.cpp", 1, "f", "first", false});
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(currentName(), name);
    EXPECT_EQ(UserDefaults("com.brimlow.Corvane-Vorn").string("CurrentLogFileName"), name);
    EXPECT_EQ(logsEntries(), std::set<std::string>{name + ".txt"});
    const auto written = lines(name);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].rfind("logrollover -  2024-01-01 00:00:01.500 INFO ", 0), 0u);
    EXPECT_EQ(decipher_(cipherPart(written[0])), "| BT | [x.cpp:1] f - first\n");
    EXPECT_EQ(modeOf(logs()), 0755u);
    EXPECT_EQ(modeOf(logs() / (name + ".txt")), 0600u);
    EXPECT_EQ(printed.find("Log file size calculation error: "), std::string::npos)
        << "a file not made yet is no error";
    EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(LogWriterTest, DeletedFileOrClearedNameTakesEffectWithNextLine) {
    auto writer = makeWriter();
    writer->write({LogLevel::INFO, "x.cpp", 1, "f", "one", false});
    fs::remove(logs() / (kStartName + ".txt"));
    // The path is looked at again at the latest once the check interval has passed.
    clock_.advance(logLimits::kFileCheckInterval);
    writer->write({LogLevel::INFO, "x.cpp", 2, "f", "two", false});
    ASSERT_EQ(lines(kStartName).size(), 1u);
    EXPECT_EQ(decipher_(cipherPart(lines(kStartName)[0])), "| BT | [x.cpp:2] f - two\n");

    defaults_->remove(std::string(kCurrentLogFileNameKey));
    clock_.advance(10s - logLimits::kFileCheckInterval);
    writer->write({LogLevel::INFO, "x.cpp", 3, "f", "three", false});
    const std::string next = "vorn_log_" + std::to_string(kStartSeconds + 10);
    EXPECT_EQ(currentName(), next);
    EXPECT_EQ(lines(next).size(), 1u);
    EXPECT_EQ(lines(kStartName).size(), 1u);
}

TEST_F(LogWriterTest, FileMovedAwayIsNoticedWithoutWaitingForTheClock) {
    auto writer = makeWriter();
    writer->write({LogLevel::INFO, "x.cpp", 1, "f", "one", false});
    const fs::path current = logs() / (kStartName + ".txt");
    fs::rename(current, logs() / "moved.txt");

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(current) && std::chrono::steady_clock::now() < deadline) {
        writer->write({LogLevel::INFO, "x.cpp", 2, "f", "later", false});
        std::this_thread::yield();
    }
    ASSERT_TRUE(fs::exists(current));
    EXPECT_EQ(lines(kStartName).size(), 1u);
    EXPECT_EQ(decipher_(cipherPart(splitLines(readFile(logs() / "moved.txt")).front())),
              "| BT | [x.cpp:1] f - one\n");
}

TEST_F(LogWriterTest, NameChangedByAnotherProcessIsFollowed) {
    auto writer = makeWriter();
    writer->write({LogLevel::INFO, "x.cpp", 1, "f", "first", false});
    UserDefaults("com.brimlow.Corvane-Vorn").set("CurrentLogFileName", "vorn_log_777");

    const fs::path changed = logs() / "vorn_log_777.txt";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(changed) && std::chrono::steady_clock::now() < deadline) {
        writer->write({LogLevel::INFO, "x.cpp", 2, "f", "later", false});
        std::this_thread::yield();
    }
    ASSERT_TRUE(fs::exists(changed));
    EXPECT_EQ(lines("vorn_log_777").size(), 1u);
}

TEST_F(LogWriterTest, TimeStampsCarryMillisecondsAcrossSeconds) {
    auto writer = makeWriter();
    const std::vector<std::pair<std::chrono::milliseconds, std::string>> cases = {
        {7ms, "2024-01-01 00:00:00.007"},          {992ms, "2024-01-01 00:00:00.999"},
        {1ms, "2024-01-01 00:00:01.000"},          {59'050ms, "2024-01-01 00:01:00.050"},
        {86'340'000ms, "2024-01-02 00:00:00.050"},
    };
    for (const auto& [step, stamp] : cases) {
        clock_.advance(step);
        writer->write({LogLevel::INFO, "x.cpp", 1, "f", "", false});
    }
    const auto written = lines(kStartName);
    ASSERT_EQ(written.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(written[i].substr(15, 23), cases[i].second);
    }
}

TEST_F(LogWriterTest, FileRollsIntoArchiveOnlyWhenAboveLimit) {
    fs::create_directories(logs());
    const std::string old = "vorn_log_100";
    const fs::path oldFile = logs() / (old + ".txt");
    makeSparseFile(oldFile, 20'000'000);
    setCurrentName(old);
    auto writer = makeWriter();

    writer->write({LogLevel::INFO, "x.cpp", 1, "f", "at the limit", false});
    EXPECT_EQ(currentName(), old);
    EXPECT_GT(fs::file_size(oldFile), 20'000'000u);
    EXPECT_EQ(modeOf(oldFile), 0600u) << "an earlier version's file is closed to others";

    fs::resize_file(oldFile, 20'000'001);
    clock_.advance(5s);
    ::testing::internal::CaptureStdout();
    writer->write({LogLevel::INFO, "x.cpp", 2, "f", "above the limit", false});
    ::testing::internal::GetCapturedStdout();

    const std::string next = "vorn_log_" + std::to_string(kStartSeconds + 5);
    EXPECT_EQ(currentName(), next);
    EXPECT_EQ(logsEntries(), (std::set<std::string>{old + ".zip", next + ".txt"}));
    EXPECT_EQ(modeOf(logs() / (old + ".zip")), 0600u);
    const auto archived = readArchive(logs() / (old + ".zip"));
    ASSERT_EQ(archived.size(), 1u);
    ASSERT_EQ(archived.begin()->first, old + ".txt");
    EXPECT_EQ(archived.begin()->second, std::string(20'000'000, '\0') + "l");
    const auto written = lines(next);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(decipher_(cipherPart(written[0])), "| BT | [x.cpp:2] f - above the limit\n");
}

// Creates the files in order, each with a later creation time than the one before.
void createInOrder(const fs::path& folder, const std::vector<std::string>& names) {
    std::optional<fs::file_time_type> previous;
    for (const auto& name : names) {
        const fs::path path = folder / name;
        for (;;) {
            fs::remove(path);
            std::ofstream(path) << name;
            struct statx status {};
            ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &status), 0);
            const auto& stamp =
                (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_mtime;
            const fs::file_time_type created{std::chrono::seconds(stamp.tv_sec) +
                                             std::chrono::nanoseconds(stamp.tv_nsec)};
            if (!previous || created > *previous) {
                previous = created;
                break;
            }
            std::this_thread::yield();
        }
    }
}

TEST_F(LogWriterTest, NewFileKeepsFiveNewestOfTheFamilyAndLeavesOtherFiles) {
    fs::create_directories(logs());
    createInOrder(logs(), {"vorn_log_11.zip", "vorn_log_12.txt", "vorn_log_13.zip",
                           "vorn_log_14.zip", "vorn_log_15.zip", "vorn_log_16.txt"});
    std::ofstream(logs() / "notes.txt") << "notes";
    std::ofstream(logs() / "vorn_log_1.gz") << "gz";

    makeWriter()->write({LogLevel::INFO, "x.cpp", 1, "f", "seventh", false});

    EXPECT_EQ(logsEntries(),
              (std::set<std::string>{"vorn_log_13.zip", "vorn_log_14.zip", "vorn_log_15.zip",
                                     "vorn_log_16.txt", kStartName + ".txt", "notes.txt",
                                     "vorn_log_1.gz"}));
}

TEST_F(LogWriterTest, AppendingToExistingFileRunsNoRetention) {
    fs::create_directories(logs());
    createInOrder(logs(), {"vorn_log_11.zip", "vorn_log_12.zip", "vorn_log_13.zip",
                           "vorn_log_14.zip", "vorn_log_15.zip", "vorn_log_16.txt"});
    setCurrentName("vorn_log_16");

    makeWriter()->write({LogLevel::INFO, "x.cpp", 1, "f", "appended", false});

    EXPECT_EQ(logsEntries().size(), 6u);
    EXPECT_EQ(lines("vorn_log_16").size(), 1u);  // "vorn_log_16.txt" has no line feed of its own
}

TEST_F(LogWriterTest, ArchiveFailureIsLoggedOnceAndLoggingGoesOnUnderNewName) {
    fs::create_directories(logs());
    const std::string old = "vorn_log_100";
    std::ofstream(logs() / (old + ".txt")) << std::string(1001, 'o');
    fs::create_directory(logs() / (old + ".zip"));
    setCurrentName(old);
    install(makeWriter(1000));

    ::testing::internal::CaptureStdout();
    Logger::shared().log(LogLevel::INFO, "x.cpp", "f", 1, "triggers the roll-over");
    Logger::shared().log(LogLevel::INFO, "x.cpp", "f", 2, "goes on");
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(currentName(), kStartName);
    EXPECT_EQ(logsEntries(),
              (std::set<std::string>{old + ".txt", old + ".zip", kStartName + ".txt"}));
    EXPECT_EQ(fs::file_size(logs() / (old + ".txt")), 1001u);
    EXPECT_TRUE(fs::is_directory(logs() / (old + ".zip")));
    std::vector<std::string> bodies;
    for (const auto& line : lines(kStartName)) {
        const auto body = decipher_(cipherPart(line));
        ASSERT_TRUE(body.has_value()) << line;
        bodies.push_back(levelOf(line) + " " + body->substr(body->find(" - ")));
    }
    EXPECT_EQ(bodies,
              (std::vector<std::string>{"ERROR  - Something went wrong\n",
                                        "INFO  - triggers the roll-over\n", "INFO  - goes on\n"}));
}

TEST_F(LogWriterTest, FileThatCannotBeCreatedIsReportedToSystemLog) {
    std::ofstream(logs()) << "a file where the folder belongs";
    auto writer = makeWriter();
    ::testing::internal::CaptureStdout();
    writer->write({LogLevel::INFO, "x.cpp", 1, "f", "lost", false});
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(printed.find("Error in creating or setting permissions for log folder: "),
              std::string::npos);
    ASSERT_EQ(sink_->lines().size(), 1u);
    EXPECT_EQ(sink_->lines()[0].rfind("Error in creating log file : ", 0), 0u);

    fs::remove(logs());
    writer->write({LogLevel::INFO, "x.cpp", 2, "f", "kept", false});
    ASSERT_EQ(lines(kStartName).size(), 1u);
    EXPECT_EQ(decipher_(cipherPart(lines(kStartName)[0])), "| BT | [x.cpp:2] f - kept\n");
}

TEST_F(LogWriterTest, FailedDataFolderLookupWritesNothing) {
    auto failingLookup = std::make_shared<LogFileWriter>(LogFileWriter::Collaborators{
        .clock = clock_,
        .defaults = [this]() -> UserDefaults& { return *defaults_; },
        .encrypt = [this](std::string_view body) { return cipher_.encrypt(body); },
        .dataFolder = []() -> Result<fs::path> {
            return Error{"test", 1, "no folder"};
        },
    });
    failingLookup->write({LogLevel::INFO, "x.cpp", 2, "f", "lost", false});

    EXPECT_TRUE(fs::is_empty(root_.dataFolder()));
    EXPECT_FALSE(fs::exists(defaults_->domainFile()));
    EXPECT_EQ(sink_->lines(), std::vector<std::string>{"Corvane Vorn directory not found."});
}

TEST_F(LogWriterTest, ConcurrentCallsKeepEveryLineWholeAcrossRollOvers) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 2000;
    install(makeWriter(800'000));
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int n = 0; n < kCalls; ++n) {
                clock_.advance(10ms);
                Logger::shared().log(LogLevel::INFO, "c.cpp", "worker", 5, "thread", t, "call", n);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ::testing::internal::GetCapturedStdout();

    std::vector<std::string> all;
    std::size_t archives = 0;
    for (const auto& name : logsEntries()) {
        if (name.ends_with(".zip")) {
            ++archives;
            for (const auto& [entry, content] : readArchive(logs() / name)) {
                EXPECT_EQ(entry, name.substr(0, name.size() - 4) + ".txt");
                for (auto& line : splitLines(content)) {
                    all.push_back(std::move(line));
                }
            }
        } else {
            for (auto& line : splitLines(readFile(logs() / name))) {
                all.push_back(std::move(line));
            }
        }
    }
    EXPECT_GE(archives, 2u);
    EXPECT_LE(archives, 3u);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kCalls));
    const std::regex kBody(R"(\| BT \| \[c\.cpp:5\] worker - thread (\d) call (\d+)\n)");
    std::set<std::pair<int, int>> seen;
    for (const auto& line : all) {
        ASSERT_TRUE(std::regex_match(line, kEncipheredLine)) << line;
        const auto body = decipher_(cipherPart(line));
        ASSERT_TRUE(body.has_value()) << line;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(*body, match, kBody)) << *body;
        seen.emplace(std::stoi(match[1].str()), std::stoi(match[2].str()));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST_F(LogWriterTest, DebugModeWritesPlainLineToFileAndStandardOutput) {
    debug_ = true;
    ::testing::internal::CaptureStdout();
    makeWriter()->write({LogLevel::WARN, "x.cpp", 42, "saveData", "a 1", false});
    const std::string printed = ::testing::internal::GetCapturedStdout();

    const std::string expected = "2024-01-01 00:00:00.000 WARN | BT | [x.cpp:42] saveData - a 1\n";
    EXPECT_EQ(readFile(logs() / (kStartName + ".txt")), expected);
    EXPECT_NE(printed.find(expected), std::string::npos);
    EXPECT_FALSE(Logger::debugMode());
}

TEST(LoggerTrimmedFunctionName, KeepsTextBeforeFirstParenthesis) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"saveData(key:value:)", "saveData"},
        {"createzipFile(_:_:)", "createzipFile"},
        {"plain", "plain"},
        {"((x(y", "x"},
        {"(((", "((("},
        {"", ""},
    };
    for (const auto& [function, trimmed] : cases) {
        EXPECT_EQ(Logger::trimmedFunctionName(function), trimmed) << function;
    }
}

// Deciphers with the coreutils and OpenSSL command-line tools, as an outside reader would.
std::optional<std::string> decipherWithTools(const std::string& folded, const CipherKeys& keys) {
    return testing::decipherWithTools(folded, keys.passphrase, keys.salt, keys.iv);
}

// The agent's own writer, keyed from the agent configuration.
class DefaultLogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousConfig_ = AgentConfig::shared();
        previousDefaults_ =
            UserDefaults::setStandard(std::make_shared<UserDefaults>("com.brimlow.Corvane-Vorn"));
        previousWriter_ = Logger::shared().installWriter(LogFileWriter::makeDefault());
        previousSink_ = systemlog::installSink(sink_);
        fs::create_directories(root_.dataFolder());
    }
    void TearDown() override {
        systemlog::installSink(previousSink_);
        Logger::shared().installWriter(previousWriter_);
        UserDefaults::setStandard(previousDefaults_);
        AgentConfig::setShared(previousConfig_);
    }

    // The enciphered part of the one line that LOG_INFO wrote.
    std::string logOneLine() {
        const int line = __LINE__ + 1;
        LOG_INFO("item", 7);
        expectedBody_ =
            "| BT | [LogWriter_test.cpp:" + std::to_string(line) + "] logOneLine - item 7\n";
        const auto name = UserDefaults::standard().string("CurrentLogFileName").value_or("");
        const auto written = splitLines(readFile(root_.dataFolder() / "Logs" / (name + ".txt")));
        EXPECT_EQ(written.size(), 1u);
        return written.empty() ? std::string() : cipherPart(written.back());
    }

    testing::TempRoot root_;
    AgentConfig previousConfig_;
    std::shared_ptr<UserDefaults> previousDefaults_;
    std::shared_ptr<LogWriter> previousWriter_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<systemlog::Sink> previousSink_;
    std::string expectedBody_;
};

TEST_F(DefaultLogWriterTest, WithoutDataFolderNothingIsWrittenOrCreated) {
    fs::remove_all(root_.path() / "Library");
    LOG_INFO("lost");
    EXPECT_TRUE(fs::is_empty(root_.path()));
    EXPECT_FALSE(UserDefaults::standard().string("CurrentLogFileName").has_value());
    EXPECT_EQ(sink_->lines(), std::vector<std::string>{"Corvane Vorn directory not found."});
}

TEST_F(DefaultLogWriterTest, ToolsDecipherLineWithCompiledKeys) {
    AgentConfig::setShared(AgentConfig::load(AgentConfig::defaultFile()));
    const AgentConfig compiled = AgentConfig::defaults();
    const std::string folded = logOneLine();
    EXPECT_EQ(
        decipherWithTools(folded, {compiled.logPassphrase, compiled.logSalt, compiled.cipherIV}),
        expectedBody_);
}

TEST_F(DefaultLogWriterTest, ToolsDecipherLineWithKeysFromAgentConfig) {
    const CipherKeys keys{
        "ConfiguredPassphrase4567", {1, 2, 3, 4, 0xfa, 0xfb, 0xfc, 0xfd}, "Configured-IV-16"};
    PlistValue::Dictionary config;
    config["LogPassphrase"] = keys.passphrase;
    config["LogSalt"] = PlistValue::Data(keys.salt);
    config["CipherIV"] = keys.iv;
    ASSERT_TRUE(writePlistFile(AgentConfig::defaultFile(), PlistValue(config), 0644));
    AgentConfig::setShared(AgentConfig::load(AgentConfig::defaultFile()));
    ASSERT_EQ(AgentConfig::shared().logPassphrase, keys.passphrase);

    const std::string folded = logOneLine();
    EXPECT_EQ(decipherWithTools(folded, keys), expectedBody_);
    const AgentConfig compiled = AgentConfig::defaults();
    EXPECT_NE(
        decipherWithTools(folded, {compiled.logPassphrase, compiled.logSalt, compiled.cipherIV}),
        expectedBody_);
}

}  // namespace
}  // namespace corvane
