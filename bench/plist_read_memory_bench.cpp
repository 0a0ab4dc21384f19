// The memory that reading property lists takes when threads read at once: eight threads each
// read one file of the dense XML a hostile sender writes (one node every four bytes, some 30 bytes
// of parser memory for each byte), of 64 MiB (refused: alone it takes more than the budget) and of
// 2 MiB (read). The peak resident memory of the process while they read, less what it held
// before, is the counter "peak_MiB"; all reads together stay within defaults::kPlistReadBytes
// (512 MiB) however many threads read. "read" counts the reads that gave a value.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/PlistFile.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr int kThreads = 8;

// A kibibyte of values: "<array>", then "<true/>" until the kibibyte is full.
std::string denseXml(std::size_t mebibytes) {
    std::string xml = "<plist version=\"1.0\"><array>";
    const std::size_t size = mebibytes << 20;
    xml.reserve(size + 32);
    while (xml.size() + 7 < size - 16) {
        xml += "<true/>";
    }
    return xml + "</array></plist>";
}

// Resident memory of the process, in kibibytes, as /proc/self/status gives `field`.
std::size_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::stoul(line.substr(field.size() + 1));
        }
    }
    return 0;
}

void BM_PlistEightThreadsReadOneFile(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    const fs::path file = fs::path(pattern) / "dense.plist";
    std::ofstream(file, std::ios::binary) << denseXml(static_cast<std::size_t>(state.range(0)));
    double peak = 0;
    std::atomic<int> read = 0;
    for (auto _ : state) {
        // Resets the peak of resident memory to what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t before = statusKiB("VmRSS");
        std::vector<std::thread> readers;
        for (int thread = 0; thread < kThreads; ++thread) {
            readers.emplace_back([&] { read += readPlistFile(file).ok() ? 1 : 0; });
        }
        for (auto& reader : readers) {
            reader.join();
        }
        peak = std::max(peak, static_cast<double>(statusKiB("VmHWM") - before) / 1024);
    }
    state.counters["peak_MiB"] = peak;
    state.counters["read"] = static_cast<double>(read) / static_cast<double>(state.iterations());
    fs::remove_all(pattern);
}
BENCHMARK(BM_PlistEightThreadsReadOneFile)
    ->Arg(2)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
