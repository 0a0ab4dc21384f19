// Time of the property-list reader on ordinary profiles and on files built to cost it the most:
// nesting (refused past its bound), width (many values at one level) and a binary plist whose
// objects are each used twice by the next (refused once its uses pass the bound on values).
// Each hostile shape runs from 1x to 16x of its crafted input; its time should grow at most 20x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/defaults/PlistFile.h"
#include "tests/support/HostilePlists.h"

namespace {

using namespace corvane;

std::string enrollmentProfile() {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) /
                         "tests/fixtures/profiles/enrollment.mobileconfig",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A profile of `payloads` payload dictionaries of a dozen keys each, as a large real one is.
std::string profileWithPayloads(std::int64_t payloads) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>PayloadIdentifier</key><string>com.example.bench</string>"
        "<key>PayloadContent</key><array>";
    for (std::int64_t payload = 0; payload < payloads; ++payload) {
        const std::string id = std::to_string(payload);
        xml +=
            "<dict><key>PayloadType</key><string>com.example.settings</string>"
            "<key>PayloadIdentifier</key><string>com.example.bench." +
            id + "</string><key>PayloadUUID</key><string>6F1C2B1E-0000-4000-8000-" +
            std::string(12 - id.size(), '0') + id +
            "</string><key>PayloadVersion</key><integer>1</integer>"
            "<key>Enabled</key><true/><key>Interval</key><real>2.5</real>"
            "<key>Servers</key><array><string>a.example.com</string>"
            "<string>b.example.com</string></array>"
            "<key>Options</key><dict><key>Level</key><integer>3</integer>"
            "<key>Note</key><string>kept &amp; checked</string></dict></dict>";
    }
    return xml + "</array></dict></plist>\n";
}

std::string wideArray(std::int64_t items) {
    std::string xml = "<plist version=\"1.0\"><array>";
    for (std::int64_t item = 0; item < items; ++item) {
        xml += "<integer>" + std::to_string(item) + "</integer>";
    }
    return xml + "</array></plist>";
}

void parseEach(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(parsePlist(bytes));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_PlistEnrollmentProfile(benchmark::State& state) {
    parseEach(state, enrollmentProfile());
}
BENCHMARK(BM_PlistEnrollmentProfile)->Unit(benchmark::kMicrosecond);

void BM_PlistProfileWithPayloads(benchmark::State& state) {
    parseEach(state, profileWithPayloads(state.range(0)));
}
BENCHMARK(BM_PlistProfileWithPayloads)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);

// Levels of nested arrays: 2,500 to 40,000.
void BM_PlistHostileDepth(benchmark::State& state) {
    parseEach(state, testing::nestedArraysXmlPlist(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_PlistHostileDepth)
    ->Arg(2'500)
    ->Arg(10'000)
    ->Arg(40'000)
    ->Unit(benchmark::kMillisecond);

// Values at one level: 15,000 to 240,000, all read.
void BM_PlistHostileWidth(benchmark::State& state) {
    parseEach(state, wideArray(state.range(0)));
}
BENCHMARK(BM_PlistHostileWidth)
    ->Arg(15'000)
    ->Arg(60'000)
    ->Arg(240'000)
    ->Unit(benchmark::kMillisecond);

// Levels of shared arrays: 31 (166 bytes) to 373 (2,654 bytes), all refused.
void BM_PlistHostileSharing(benchmark::State& state) {
    parseEach(state, testing::sharedArraysBinaryPlist(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_PlistHostileSharing)->Arg(31)->Arg(124)->Arg(373)->Unit(benchmark::kMillisecond);

}  // namespace
