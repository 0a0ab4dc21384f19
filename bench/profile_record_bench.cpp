// The profile store with one profile of escaped text: 3.9 MB of "&lt;", within every bound.
// Installing it writes the same text, escaped again, into the record, which every later list,
// install and remove reads back. Both take time linear in the bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profiles/ProfileStore.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr std::size_t kEscapes = 975'000;  // 3.9 MB of "&lt;"

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path = pattern;
        std::string text;
        text.reserve(kEscapes * 4);
        for (std::size_t i = 0; i < kEscapes; ++i) {
            text += "&lt;";
        }
        std::ofstream(path / "escaped.mobileconfig", std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>PayloadIdentifier</key><string>com.example.escaped</string>"
               "<key>PayloadContent</key><array><dict><key>PayloadType</key>"
               "<string>com.example.text</string><key>Text</key><string>"
            << text << "</string></dict></array></dict></plist>\n";
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

Folder& folder() {
    static Folder made;
    return made;
}

void BM_EscapedTextProfileInstall(benchmark::State& state) {
    const fs::path record = folder().path / "install" / "profiledata.plist";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(record.parent_path());
        state.ResumeTiming();
        profiles::ProfileStore store(record);
        if (!store.install(folder().path / "escaped.mobileconfig")) {
            state.SkipWithError("the profile was not installed");
            return;
        }
    }
}
BENCHMARK(BM_EscapedTextProfileInstall)->Unit(benchmark::kMillisecond);

void BM_EscapedTextProfileList(benchmark::State& state) {
    const fs::path record = folder().path / "list" / "profiledata.plist";
    profiles::ProfileStore store(record);
    if (!store.install(folder().path / "escaped.mobileconfig")) {
        state.SkipWithError("the profile was not installed");
        return;
    }
    for (auto _ : state) {
        const auto listed = store.computerLevelListing();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["record bytes"] = static_cast<double>(fs::file_size(record));
}
BENCHMARK(BM_EscapedTextProfileList)->Unit(benchmark::kMillisecond);

}  // namespace
