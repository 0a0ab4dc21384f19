// Lines per second of Logger::log with a 100-byte message through the enciphering file writer, on
// one thread. Baseline: enciphering the same body plus one write() of the finished line to a file
// that is already open. The cipher alone is measured too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/LogEncryption.h"
#include "Corvane_Agent/core/LogFileWriter.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const std::string kMessage(100, 'm');

// A data folder and preferences file in a temporary folder, and the cipher of the compiled keys.
class Fixture {
  public:
    static Fixture& shared() {
        static Fixture* const fixture = new Fixture;
        return *fixture;
    }

    std::shared_ptr<LogFileWriter> makeWriter() {
        return std::make_shared<LogFileWriter>(LogFileWriter::Collaborators{
            .clock = Clock::system(),
            .defaults = [this]() -> UserDefaults& { return *defaults_; },
            .encrypt = [this](std::string_view body) { return cipher_.encrypt(body); },
            .dataFolder = [this]() -> Result<fs::path> { return dataFolder_; },
        });
    }

    const LogEncryption& cipher() const { return cipher_; }
    const fs::path& folder() const { return folder_; }

    // Drops the log files a run wrote; the next writer starts a new file.
    void removeLogs() {
        std::error_code ignored;
        fs::remove_all(dataFolder_ / "Logs", ignored);
    }

  private:
    Fixture()
        : folder_(makeTemporaryFolder()),
          dataFolder_(folder_ / "data"),
          cipher_(AgentConfig::defaults().logPassphrase, AgentConfig::defaults().logSalt,
                  AgentConfig::defaults().cipherIV),
          defaults_(std::make_unique<UserDefaults>("com.brimlow.Corvane-Vorn",
                                                   folder_ / "com.brimlow.Corvane-Vorn.plist",
                                                   folder_ / "managed.plist")) {
        fs::create_directories(dataFolder_);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(shared().folder_, ignored);
        });
    }

    static fs::path makeTemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }

    const fs::path folder_;
    const fs::path dataFolder_;
    const LogEncryption cipher_;
    std::unique_ptr<UserDefaults> defaults_;
};

// The body Logger builds for the call in BM_LoggerLog, give or take the line number's digits.
std::string body() {
    return "| BT | [logger_bench.cpp:100] BM_LoggerLog - " + kMessage + "\n";
}

void BM_LoggerLog(benchmark::State& state) {
    Fixture& fixture = Fixture::shared();
    auto previous = Logger::shared().installWriter(fixture.makeWriter());
    for (auto _ : state) {
        LOG_INFO(kMessage);
    }
    Logger::shared().installWriter(previous);
    fixture.removeLogs();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerLog);

void BM_EncryptAndWriteBaseline(benchmark::State& state) {
    Fixture& fixture = Fixture::shared();
    const std::string text = body();
    const fs::path file = fixture.folder() / "baseline.txt";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    for (auto _ : state) {
        const std::string line =
            "logrollover -  2024-01-01 00:00:00.000 INFO " + fixture.cipher().encrypt(text) + "\n";
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    ::close(fd);
    fs::remove(file);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncryptAndWriteBaseline);

void BM_LogEncryptionOnly(benchmark::State& state) {
    const std::string text = body();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Fixture::shared().cipher().encrypt(text));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEncryptionOnly);

}  // namespace
}  // namespace corvane
