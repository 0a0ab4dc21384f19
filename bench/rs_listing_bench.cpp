// A remote-support listing ("FS:LI") of a folder of the console user's, read by the real worker
// program and turned into the viewer's answer: one at the worker's entry bound (10,000 empty
// files), and one of 120,000 files, which the worker refuses at the bound. Time is per listing,
// that is per 10,000 entries; "peakGrowthMB" is how far the process's peak resident size rose
// above where it stood before the listings.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/UserFiles.h"
#include "bench/PeakResident.h"
#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/base/OwnedDescriptor.h"
#include "user_worker/WorkerLimits.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using bench::peakResidentKb;
using bench::resetPeakResident;

constexpr std::size_t kCrowdedEntries = 120'000;

// A fresh folder of `count` empty files, made by descriptor.
fs::path folderOf(std::size_t count) {
    char pattern[] = "/tmp/corvane-rs-listing-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    ::chmod(folder.c_str(), 0755);
    const OwnedDescriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t index = 0; index < count; ++index) {
        const std::string name = "file-" + std::to_string(index) + ".txt";
        const OwnedDescriptor file(::openat(at.get(), name.c_str(), O_WRONLY | O_CREAT, 0644));
    }
    return folder;
}

void listFolderOf(benchmark::State& state, std::size_t entries) {
    const fs::path folder = folderOf(entries);
    const remote_support::UserFiles files(
        std::make_shared<asuser::WorkerTaskRunner>(CORVANE_USER_WORKER_PATH), "root");
    resetPeakResident();
    const long before = peakResidentKb();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = remote_support::RSHelperFiles::getFileSystemData(files, folder.string(), false,
                                                                 false, "")
                    .size();
    }
    state.counters["peakGrowthMB"] = static_cast<double>(peakResidentKb() - before) / 1024.0;
    state.counters["answerBytes"] = static_cast<double>(bytes);
    fs::remove_all(folder);
}

void BM_ListingAtTheEntryBound(benchmark::State& state) {
    listFolderOf(state, user_worker::kListingMaxEntries);
}
BENCHMARK(BM_ListingAtTheEntryBound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ListingOf120000FilesRefused(benchmark::State& state) {
    listFolderOf(state, kCrowdedEntries);
}
BENCHMARK(BM_ListingOf120000FilesRefused)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
