// One 256 MB file from a loopback server through FileTransferManager (HEAD, GET into the staging
// file, root move through the helper tool) against a plain libcurl GET of the same file into a
// file, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/script_jobs/FileTransferManager.h"
#include "bench/HelperBenchRoot.h"
#include "tests/helper_tool/RunningHelper.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 256u * 1024 * 1024;
constexpr std::size_t kChunkBytes = 1024 * 1024;

// The helper tool and a file server for the whole run.
class TransferBench {
  public:
    static TransferBench& shared() {
        static TransferBench* const instance = new TransferBench;
        instance->root_.select();
        return *instance;
    }
    const fs::path& root() const { return root_.root(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

  private:
    TransferBench() : root_(bench::HelperBenchRoot::make("transfer")) {
        const std::string chunk(kChunkBytes, 'x');
        server_.Get("/big", [chunk](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                kFileBytes, "application/octet-stream",
                [chunk](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const std::size_t size = std::min(length, kChunkBytes);
                    (void)offset;
                    return sink.write(chunk.data(), size);
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
        std::atexit([] {
            auto& self = shared();
            self.server_.stop();
            self.thread_.join();
        });
    }
    bench::HelperBenchRoot& root_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

void BM_FileTransferManager256MB(benchmark::State& state) {
    auto& bench = TransferBench::shared();
    const fs::path folder = bench.root() / "Users/Shared";
    fs::create_directories(folder);
    FileTransferServices services;
    services.postDeviceService = [](const std::string&, const std::string&,
                                    FileTransferServices::PostCompletion completion) {
        completion(Error{"bench", 0, "no server"});
    };
    services.settings = [](EncryptedSettingKey) { return std::string(); };
    services.freeDiskSpace = [](const fs::path& path) {
        return CustomFileManager::freeDiskSpace(path);
    };
    services.dataFolderURL = [] { return Result<Url>(Error{"bench", 0, "none"}); };
    services.stagingFolder = &CustomFileManager::temporaryDirectory;
    services.helper = &HelperRemote::shared();
    for (auto _ : state) {
        std::promise<std::pair<bool, std::string>> done;
        FileTransferManager::create(services)->downloadFileFromURL(
            bench.url(), Url::fileURL(folder), "big.bin", 0,
            [&done](bool success, const std::string& message) {
                done.set_value({success, message});
            });
        const auto [success, message] = done.get_future().get();
        if (!success) {
            state.SkipWithError(message.c_str());
            return;
        }
        state.PauseTiming();
        fs::remove(folder / "big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_FileTransferManager256MB)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* fd) {
    const std::size_t length = size * count;
    return ::write(*static_cast<int*>(fd), data, length) == static_cast<ssize_t>(length) ? length
                                                                                         : 0;
}

void BM_PlainCurlGet256MB(benchmark::State& state) {
    auto& bench = TransferBench::shared();
    const fs::path file = bench.root() / "plain.bin";
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, bench.url().c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fd);
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        ::close(fd);
        if (code != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(code));
            return;
        }
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_PlainCurlGet256MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
