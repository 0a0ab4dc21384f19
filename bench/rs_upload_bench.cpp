// One 512 MB file posted by RSHelperFiles::uploadToQuarn to a loopback server that discards the
// body, against a plain libcurl POST of the same file read from disk, in the same run. The
// "peakGrowthMB" counter is how far the process's peak resident size rose during the uploads: the
// body is streamed, so it stays far below the file's size.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "bench/PeakResident.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using bench::peakResidentKb;

constexpr std::size_t kUploadBytes = 512u * 1024 * 1024;
constexpr std::size_t kUploadChunk = 1024 * 1024;

// Hands the upload's last log line to the waiting benchmark.
class UploadEndWatch : public LogWriter {
  public:
    void write(const LogEntry& entry) override {
        if (entry.message.starts_with("Requested file uploaded for ") ||
            entry.message.starts_with("error=")) {
            std::lock_guard lock(mutex_);
            if (promise_) {
                promise_->set_value(entry.message);
                promise_.reset();
            }
        }
    }
    std::future<std::string> arm() {
        std::lock_guard lock(mutex_);
        promise_.emplace();
        return promise_->get_future();
    }

  private:
    std::mutex mutex_;
    std::optional<std::promise<std::string>> promise_;
};

class UploadBench {
  public:
    static UploadBench& shared() {
        static UploadBench* const instance = new UploadBench;
        return *instance;
    }
    const fs::path& file() const { return file_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    UploadEndWatch& watch() { return *watch_; }

  private:
    UploadBench() {
        char folder[] = "/tmp/corvane-rs-upload-XXXXXX";
        root_ = ::mkdtemp(folder);
        ::setenv("CORVANE_ROOT", root_.c_str(), 1);
        file_ = root_ / "big.bin";
        {
            std::ofstream out(file_, std::ios::binary);
            const std::string chunk(kUploadChunk, 'u');
            for (std::size_t written = 0; written < kUploadBytes; written += kUploadChunk) {
                out << chunk;
            }
        }
        server_.Post(".*", [](const httplib::Request&, httplib::Response& response,
                              const httplib::ContentReader& reader) {
            reader([](const char*, std::size_t) { return true; });
            response.set_content("ok", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
        AgentConfig config = AgentConfig::defaults();
        config.defaultServerPath = url("/base");
        AgentConfig::setShared(config);
        watch_ = std::make_shared<UploadEndWatch>();
        Logger::shared().installWriter(watch_);
    }

    fs::path root_;
    fs::path file_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::shared_ptr<UploadEndWatch> watch_;
};

void BM_RSHelperUploadToQuarn512MB(benchmark::State& state) {
    auto& bench = UploadBench::shared();
    const long before = peakResidentKb();
    for (auto _ : state) {
        auto ended = bench.watch().arm();
        remote_support::RSHelperFiles::uploadToQuarn("BENCH", bench.file().string(), "", false);
        const std::string line = ended.get();
        if (line.starts_with("error=")) {
            state.SkipWithError(line.c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadBytes));
    state.counters["peakGrowthMB"] = static_cast<double>(peakResidentKb() - before) / 1024.0;
}
BENCHMARK(BM_RSHelperUploadToQuarn512MB)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t readFromFile(char* buffer, std::size_t size, std::size_t count, void* file) {
    return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}

void BM_PlainCurlPost512MB(benchmark::State& state) {
    auto& bench = UploadBench::shared();
    for (auto _ : state) {
        std::FILE* file = std::fopen(bench.file().c_str(), "rb");
        CURL* easy = curl_easy_init();
        const std::string address = bench.url("/base/rsdownload.up?guid=PLAIN");
        curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readFromFile);
        curl_easy_setopt(easy, CURLOPT_READDATA, file);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kUploadBytes));
        curl_easy_setopt(
            easy, CURLOPT_WRITEFUNCTION,
            +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
        const CURLcode result = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        std::fclose(file);
        if (result != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(result));
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(BM_PlainCurlPost512MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
