// Time of the repeated-output check on 1 MiB of output built to flood its hash tables, against
// output of the same shape whose words are drawn at random. The floods are built against the
// standard library's fixed string hash (64-bit MurmurHash of libstdc++, which can be inverted):
// one where every word has the same hash, and one where the words' hashes are distinct but all
// fall into the same few home slots of the counting table, as its fixed multiplier placed them.
// With a hash of a random key neither aims at anything: all three should take about as long.
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/StringUtil.h"

namespace {

using namespace corvane;

constexpr std::size_t kOutputBytes = 1024 * 1024;
constexpr int kWordsPerLine = 8;

// libstdc++'s _Hash_bytes for an 8-byte size_t, and its inverse steps.
constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
constexpr std::uint64_t kSeed = 0xc70f6907ULL;

constexpr std::uint64_t inverseOf(std::uint64_t odd) {
    std::uint64_t inverse = odd;  // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i) {
        inverse *= 2 - odd * inverse;
    }
    return inverse;
}
constexpr std::uint64_t kMulInverse = inverseOf(kMul);

// x ^ (x >> 47) is its own inverse, as 2 * 47 > 64.
constexpr std::uint64_t shiftMix(std::uint64_t x) {
    return x ^ (x >> 47);
}
constexpr std::uint64_t blockMix(std::uint64_t block) {
    return shiftMix(block * kMul) * kMul;
}
constexpr std::uint64_t blockUnmix(std::uint64_t mixed) {
    return shiftMix(mixed * kMulInverse) * kMulInverse;
}

// A word of eight UTF-16 units (two 8-byte blocks): four lower-case ASCII letters, then the four
// units that bring the hash to `target`; none when those are not units a script can print as one
// lower-case word.
std::optional<std::u16string> wordWithHash(std::uint32_t letters, std::uint64_t target) {
    std::uint64_t first = 0;
    for (int i = 0; i < 4; ++i) {
        first |= static_cast<std::uint64_t>(u'a' + letters % 26) << (16 * i);
        letters /= 26;
    }
    const std::uint64_t afterFirst = ((kSeed ^ (16 * kMul)) ^ blockMix(first)) * kMul;
    const std::uint64_t beforeFinal = shiftMix(shiftMix(target) * kMulInverse);
    const std::uint64_t second = blockUnmix((beforeFinal * kMulInverse) ^ afterFirst);
    std::u16string word;
    for (const std::uint64_t block : {first, second}) {
        for (int i = 0; i < 4; ++i) {
            word += static_cast<char16_t>(block >> (16 * i));
        }
    }
    return word;
}

// Whether the check reads `word` back as itself: no surrogates (UTF-8 cannot carry them alone),
// no white space or control, and nothing that lower-casing changes.
bool readsBackAsItself(const std::u16string& word) {
    for (const char16_t unit : word) {
        if (U16_IS_SURROGATE(unit) || u_isUWhiteSpace(unit) || u_iscntrl(unit) || unit == 0) {
            return false;
        }
    }
    char16_t lowered[32];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(lowered, 32, word.data(), static_cast<int32_t>(word.size()), "", &status);
    return U_SUCCESS(status) && std::u16string_view(lowered, length) == word;
}

std::string utf8Of(const std::u16string& word) {
    std::string out(word.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, word.data(),
                static_cast<int32_t>(word.size()), &status);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Lines of kWordsPerLine words, each word's hash the next of `targets`, up to kOutputBytes.
std::string outputOfWords(const std::function<std::uint64_t(std::size_t)>& targetOfWord) {
    std::string text;
    std::uint32_t letters = 0;
    for (std::size_t word = 0; text.size() < kOutputBytes; ++word) {
        const std::uint64_t target = targetOfWord(word);
        std::optional<std::u16string> found;
        while (!found) {
            found = wordWithHash(letters++, target);
            if (!readsBackAsItself(*found)) {
                found.reset();
            }
        }
        text += utf8Of(*found);
        text += (word + 1) % kWordsPerLine == 0 ? '\n' : ' ';
    }
    return text;
}

// True when this standard library's string hash is the one the words are built against.
bool hashIsInvertedOne() {
    const auto word = wordWithHash(7, 0x1234567890abcdefULL);
    return std::hash<std::u16string_view>{}(*word) == 0x1234567890abcdefULL;
}

const std::string& oneHashForEveryWord() {
    static const std::string text =
        outputOfWords([](std::size_t) { return 0x5eed5eed5eed5eedULL; });
    return text;
}

// The counting table kept the high 32 bits of a word's hash, cleared its two low bits and set
// the lowest, and took its home slot from the high bits of (key | 2) * 0x9E3779B97F4A7C15: the
// keys whose product's top 20 bits are the lowest share a handful of slots at every size the
// table grows to.
const std::string& oneSlotOfTheCountingTable() {
    static const std::string text = [] {
        std::vector<std::uint32_t> keys;
        for (std::uint64_t high = 0; high < (1ULL << 30); ++high) {
            const std::uint64_t key = (high << 2) | 3;
            if (((key * 0x9E3779B97F4A7C15ULL) >> 44) < 128) {
                keys.push_back(static_cast<std::uint32_t>(key));
            }
        }
        return outputOfWords([keys](std::size_t word) {
            return (static_cast<std::uint64_t>(keys[word % keys.size()]) << 32) | word;
        });
    }();
    return text;
}

const std::string& randomWords() {
    static const std::string text = [] {
        std::mt19937_64 random(111);
        return outputOfWords([&](std::size_t) { return random(); });
    }();
    return text;
}

void checkOutput(benchmark::State& state, const std::string& text) {
    if (!hashIsInvertedOne()) {
        state.SkipWithError("the standard library's string hash is not libstdc++'s MurmurHash");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtil::isRepetitiveOutput(text, 0.8, 0.6));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_RepeatedOutputCheckOfRandomWords(benchmark::State& state) {
    checkOutput(state, randomWords());
}
BENCHMARK(BM_RepeatedOutputCheckOfRandomWords)->Unit(benchmark::kMillisecond);

void BM_RepeatedOutputCheckOfOneHashForEveryWord(benchmark::State& state) {
    checkOutput(state, oneHashForEveryWord());
}
BENCHMARK(BM_RepeatedOutputCheckOfOneHashForEveryWord)->Unit(benchmark::kMillisecond);

void BM_RepeatedOutputCheckOfOneCountingSlot(benchmark::State& state) {
    checkOutput(state, oneSlotOfTheCountingTable());
}
BENCHMARK(BM_RepeatedOutputCheckOfOneCountingSlot)->Unit(benchmark::kMillisecond);

}  // namespace
