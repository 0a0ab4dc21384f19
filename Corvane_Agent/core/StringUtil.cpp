#include "Corvane_Agent/core/StringUtil.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/RecurringHashes.h"
#include "Corvane_Agent/core/TextLimits.h"
#include "Corvane_Agent/core/URLUtil.h"
#include "platform/base/SeededHash.h"
#include "platform/paths/Paths.h"

namespace corvane::StringUtil {

namespace {

constexpr std::string_view kScriptPathPlaceholder = "SCRIPT_PATH";

// Sorted, without repeats: one list, where a tree would allocate a node per word.
using WordSet = std::vector<std::u16string>;

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Every ASCII character other than letters and digits is escaped, which ICU reads as the literal.
icu::UnicodeString escapedForPattern(std::string_view literal) {
    std::string escaped;
    for (const char c : literal) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !std::isalnum(byte)) {
            escaped += '\\';
        }
        escaped += c;
    }
    return fromUTF8(escaped);
}

bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Below 0x80 only the tab, the line breaks and the space are white space; asking ICU there would
// cost a lookup per byte.
bool isWhiteSpace(UChar32 c) {
    return c < 0x80 ? (c >= 0x09 && c <= 0x0D) || c == u' ' : u_isUWhiteSpace(c);
}

// Below 0x80 only the tab and the space qualify; asking ICU there would cost a lookup per byte.
bool isBlankOrTab(UChar32 c) {
    return c < 0x80 ? c == u'\t' || c == u' ' : u_charType(c) == U_SPACE_SEPARATOR;
}

// One text's words at a time, parted by white space, lower-cased, sorted by their characters and
// without repeats. The buffers are reused from one text to the next, where a string per text and
// per word would allocate for each.
class LineWords {
  public:
    void read(std::string_view text) {
        // UTF-16 is never longer than the UTF-8 it comes from.
        characters_.resize(text.size());
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(characters_.data(), static_cast<int32_t>(characters_.size()), &length,
                             text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                             &status);
        characters_.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
        lowerCase();
        findWords();
    }
    std::size_t size() const { return places_.size(); }
    std::u16string_view operator[](std::size_t i) const { return wordAt(places_[i]); }

  private:
    // Where a word lies in `lowered_`.
    struct WordPlace {
        std::size_t start = 0;
        std::size_t length = 0;
    };

    std::u16string_view wordAt(WordPlace place) const {
        return std::u16string_view(lowered_).substr(place.start, place.length);
    }

    void lowerCase() {
        const auto textLength = static_cast<int32_t>(characters_.size());
        lowered_.resize(characters_.size());
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_strToLower(lowered_.data(), textLength, characters_.data(), textLength, "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            lowered_.resize(static_cast<std::size_t>(length));
            u_strToLower(lowered_.data(), length, characters_.data(), textLength, "", &status);
        }
        lowered_.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    }

    void findWords() {
        places_.clear();
        const std::size_t end = lowered_.size();
        std::size_t wordStart = 0;
        for (std::size_t i = 0; i < end;) {
            const std::size_t at = i;
            UChar32 c = 0;
            U16_NEXT(lowered_.data(), i, end, c);
            if (isWhiteSpace(c)) {
                if (at > wordStart) {
                    places_.push_back({wordStart, at - wordStart});
                }
                wordStart = i;
            }
        }
        if (end > wordStart) {
            places_.push_back({wordStart, end - wordStart});
        }
        std::sort(places_.begin(), places_.end(),
                  [this](WordPlace a, WordPlace b) { return wordAt(a) < wordAt(b); });
        places_.erase(
            std::unique(places_.begin(), places_.end(),
                        [this](WordPlace a, WordPlace b) { return wordAt(a) == wordAt(b); }),
            places_.end());
    }

    std::u16string characters_;
    std::u16string lowered_;
    std::vector<WordPlace> places_;
};

WordSet wordSet(std::string_view text) {
    LineWords words;
    words.read(text);
    WordSet set;
    set.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        set.emplace_back(words[i]);
    }
    return set;
}

// The share of the words of either sorted, de-duplicated list that both hold.
template <class Words>
double sortedSetSimilarity(const Words& first, const Words& second) {
    if (first.empty() && second.empty()) {
        return 1.0;
    }
    std::size_t shared = 0;
    for (auto a = first.begin(), b = second.begin(); a != first.end() && b != second.end();) {
        if (*a < *b) {
            ++a;
        } else if (*b < *a) {
            ++b;
        } else {
            ++shared, ++a, ++b;
        }
    }
    const std::size_t either = first.size() + second.size() - shared;
    return static_cast<double>(shared) / static_cast<double>(either);
}

// Lines stay UTF-8: a copy of the whole output in UTF-16 would double the memory the check walks.
// A byte sequence that is not UTF-8 is neither a blank nor a line break, as the replacement
// character it stands for later is not.
std::string_view trimmedOfBlanks(std::string_view line) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    std::size_t start = 0;
    std::size_t end = line.size();
    while (start < end) {
        std::size_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, end, c);
        if (!isBlankOrTab(c)) {
            break;
        }
        start = next;
    }
    while (end > start) {
        auto previous = static_cast<int32_t>(end);  // ICU steps back on 32-bit places
        UChar32 c = 0;
        U8_PREV(bytes, static_cast<int32_t>(start), previous, c);
        if (!isBlankOrTab(c)) {
            break;
        }
        end = static_cast<std::size_t>(previous);
    }
    return line.substr(start, end - start);
}

// Calls `visit` with each line of `text` that is not blank, trimmed, as a view of `text`. Lines are
// visited where they lie rather than listed: a list would be one more buffer the size of the text.
template <class Visit>
void forEachKeptLine(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t lineStart = 0;
    const auto keep = [&](std::size_t end) {
        const auto line = trimmedOfBlanks(text.substr(lineStart, end - lineStart));
        if (!line.empty()) {
            visit(line);
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, text.size(), c);
        if (isLineBreak(c)) {
            keep(at);
            lineStart = i;
        }
    }
    keep(text.size());
}

// Word ids and ranks, line and group numbers, and places in the list of all lines' words: 32 bits,
// half the memory of a std::size_t, which every word of a long output would pay. The checked text
// is bounded so that they cannot overflow.
using Number = std::uint32_t;
static_assert(text_limits::kMostCheckedOutputBytes / 2 + 1 < std::numeric_limits<Number>::max());

// A line's words as ids, ordered from the rarest word of the whole text to the most common.
using RankedWords = std::span<const Number>;

// Every line's ranked words in one list, where a list per line would cost an allocation each.
class RankedLines {
  public:
    std::size_t size() const { return ends_.size(); }
    RankedWords operator[](std::size_t line) const {
        const std::size_t start = line == 0 ? 0 : ends_[line - 1];
        return RankedWords(words_).subspan(start, ends_[line] - start);
    }

    std::size_t words = 0;
    std::size_t firstSharedWord = 0;  // the rarer words are each in one line only

  private:
    friend RankedLines rankedWordSets(std::string_view text);
    std::vector<Number> words_;  // ids, then ranks
    std::vector<Number> ends_;   // where each line's words end in `words_`
};

// A word with its hash, so that the table of words is searched without hashing the word again.
struct HashedWord {
    std::u16string_view text;
    std::size_t hash = 0;
};

struct KeptWord {
    std::u16string text;
    std::size_t hash = 0;
};

struct WordHash {
    using is_transparent = void;
    template <class Word>
    std::size_t operator()(const Word& word) const {
        return word.hash;
    }
};

struct SameWord {
    using is_transparent = void;
    template <class First, class Second>
    bool operator()(const First& first, const Second& second) const {
        return std::u16string_view(first.text) == std::u16string_view(second.text);
    }
};

// Each kept line's words, ranked over all lines. The ranking is what lets similar lines be found
// through their rare words only.
RankedLines rankedWordSets(std::string_view text) {
    // Most words of output that is not repetitive are in one line only. Counted by their hashes
    // first, those get an id of their own without an entry for their text; a word that seems to
    // recur only because another word has its hash is counted by its text, which finds it in one
    // line all the same. Ids go by first appearance either way, so the ranks do not depend on the
    // hashes. The lines are read twice, and only the words' hashes kept between the passes, 32 bits
    // of each: memory for every word's lower-cased text would cost more than reading it again. The
    // hash is seeded, so that no output can give all its words one hash and every search of the
    // table a walk through all of them.
    LineWords words;
    std::vector<std::uint32_t> hashes;
    std::size_t lines = 0;
    forEachKeptLine(text, [&](std::string_view line) {
        words.read(line);
        for (std::size_t i = 0; i < words.size(); ++i) {
            hashes.push_back(static_cast<std::uint32_t>(seededHash(words[i]) >> 32));
        }
        ++lines;
    });
    const std::vector<bool> recurs = detail::recurringHashes(hashes);
    RankedLines ranked;
    ranked.words_.reserve(hashes.size());
    ranked.ends_.reserve(lines);
    std::unordered_map<KeptWord, Number, WordHash, SameWord> ids;
    std::vector<Number> lineCount;  // by id; at most one id per word
    lineCount.reserve(hashes.size());
    forEachKeptLine(text, [&](std::string_view line) {
        words.read(line);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::size_t wordNumber = ranked.words_.size();
            const HashedWord word{words[i], hashes[wordNumber]};
            if (!recurs[wordNumber]) {
                ranked.words_.push_back(static_cast<Number>(lineCount.size()));
                lineCount.push_back(1);
                continue;
            }
            auto found = ids.find(word);
            if (found == ids.end()) {
                found = ids.emplace(KeptWord{std::u16string(word.text), word.hash},
                                    static_cast<Number>(lineCount.size()))
                            .first;
                lineCount.push_back(0);
            }
            ++lineCount[found->second];
            ranked.words_.push_back(found->second);
        }
        ranked.ends_.push_back(static_cast<Number>(ranked.words_.size()));
    });
    // Ranks by counting: a word is in at most every line, so the counts index a table. It reaches
    // count 2 without lines too, where the first shared word is looked up.
    std::vector<Number> firstRankOfCount(std::max<std::size_t>(lines, 1) + 2, 0);
    for (const Number count : lineCount) {
        ++firstRankOfCount[count + 1];
    }
    std::partial_sum(firstRankOfCount.begin(), firstRankOfCount.end(), firstRankOfCount.begin());
    ranked.words = lineCount.size();
    ranked.firstSharedWord = firstRankOfCount[2];
    // Each id's count becomes its rank in place: the counts are not needed once ranked.
    for (auto& countThenRank : lineCount) {
        countThenRank = firstRankOfCount[countThenRank]++;
    }
    Number start = 0;
    for (const Number end : ranked.ends_) {
        const auto first = ranked.words_.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = ranked.words_.begin() + static_cast<std::ptrdiff_t>(end);
        std::transform(first, last, first, [&](Number id) { return lineCount[id]; });
        std::sort(first, last);
        start = end;
    }
    return ranked;
}

// Hashes and compares lines by their ranked words, so that lines are looked up by their number.
struct LineWordsHash {
    const RankedLines* lines;
    std::size_t operator()(std::size_t line) const {
        const RankedWords words = (*lines)[line];
        return static_cast<std::size_t>(seededHash(std::as_bytes(words)));
    }
};

struct SameLineWords {
    const RankedLines* lines;
    bool operator()(std::size_t first, std::size_t second) const {
        return std::ranges::equal((*lines)[first], (*lines)[second]);
    }
};

// How many of a set's rarest words two sets must share some of to reach `threshold`: sets whose
// similarity reaches it share at least ceil(threshold * size) words, so they share one of these.
// Rounded down so that floating-point error can only lengthen it.
std::size_t probedWords(std::size_t size, double threshold) {
    const double needed = std::ceil(threshold * static_cast<double>(size) - 1e-9);
    const auto shared = static_cast<std::size_t>(std::max(needed, 1.0));
    return shared > size ? 0 : size - shared + 1;
}

// Whether two word sets of these sizes, whose first shared word (in rarity order) is at `first` in
// one and `second` in the other, can still share enough words to reach `threshold`: after the first
// shared word, at most the shorter remainder can be shared. Similarity t needs t / (1 + t) of the
// two sizes together in common. Errs towards yes.
bool canReach(std::size_t size, std::size_t first, std::size_t otherSize, std::size_t second,
              double threshold) {
    const double lower = threshold * static_cast<double>(std::max(size, otherSize));
    if (static_cast<double>(std::min(size, otherSize)) < lower - 1e-9) {
        return false;
    }
    const std::size_t atMost = 1 + std::min(size - first - 1, otherSize - second - 1);
    const double needed = threshold / (1 + threshold) * static_cast<double>(size + otherSize);
    return static_cast<double>(atMost) >= needed - 1e-9;
}

// Puts each line in the first group (in order of creation) whose first line it resembles by at
// least `threshold`, or in a new group; answers the groups' sizes. Groups are found through an
// index of the rarest words of their first lines, by word, place and size, so a line is compared
// only with first lines that can still resemble it: comparing with every group would take time
// quadratic in the number of distinct lines.
std::vector<Number> similarityGroupSizes(const RankedLines& ranked, double threshold) {
    if (threshold <= 0) {
        return {static_cast<Number>(ranked.size())};  // every line resembles the first
    }
    if (!(threshold <= 1.0)) {
        return std::vector<Number>(ranked.size(), 1);  // no line resembles any other
    }
    // A word of one line only cannot be shared: it is neither indexed nor looked up, and a set
    // holding one is never met again. Leaving those out keeps the tables to what can match.
    const auto canRecur = [&](Number word) { return word >= ranked.firstSharedWord; };
    // A group per line at most; reserved, as pages never written cost nothing.
    std::vector<Number> firstLines;
    firstLines.reserve(ranked.size());
    std::vector<Number> sizes;
    sizes.reserve(ranked.size());
    // word -> (place of the word in the first line, the first line's size) -> groups
    std::vector<std::map<std::pair<std::size_t, std::size_t>, std::vector<Number>>> index(
        ranked.words - ranked.firstSharedWord);
    // A set always lands where it landed before.
    std::unordered_map<Number, Number, LineWordsHash, SameLineWords> groupOfLine(
        0, LineWordsHash{&ranked}, SameLineWords{&ranked});
    std::optional<Number> wordlessGroup;
    for (Number line = 0; line < ranked.size(); ++line) {
        const RankedWords set = ranked[line];
        const bool recurs = !set.empty() && canRecur(set.front());
        std::optional<Number> group;
        if (const auto known = recurs ? groupOfLine.find(line) : groupOfLine.end();
            known != groupOfLine.end()) {
            group = known->second;
        } else if (set.empty()) {
            group = wordlessGroup;
        } else {
            std::vector<Number> candidates;
            std::size_t entriesLeft = text_limits::kGroupIndexEntriesPerLine;
            for (std::size_t i = 0; i < probedWords(set.size(), threshold) && entriesLeft > 0;
                 ++i) {
                if (!canRecur(set[i])) {
                    continue;
                }
                const auto& entries = index[set[i] - ranked.firstSharedWord];
                // Each (place, size) entry looked at counts one, and so does each group taken.
                for (auto entry = entries.begin(); entry != entries.end() && entriesLeft > 0;
                     ++entry) {
                    --entriesLeft;
                    const auto [place, size] = entry->first;
                    if (canReach(set.size(), i, size, place, threshold)) {
                        const auto& groups = entry->second;
                        const std::size_t taken = std::min(groups.size(), entriesLeft);
                        candidates.insert(candidates.end(), groups.begin(),
                                          groups.begin() + static_cast<std::ptrdiff_t>(taken));
                        entriesLeft -= taken;
                    }
                }
            }
            std::sort(candidates.begin(), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            for (const Number candidate : candidates) {
                if (sortedSetSimilarity(set, ranked[firstLines[candidate]]) >= threshold) {
                    group = candidate;
                    break;
                }
            }
        }
        if (!group) {
            group = static_cast<Number>(sizes.size());
            firstLines.push_back(line);
            sizes.push_back(0);
            for (std::size_t i = 0; i < probedWords(set.size(), threshold); ++i) {
                if (canRecur(set[i])) {
                    index[set[i] - ranked.firstSharedWord][{i, set.size()}].push_back(*group);
                }
            }
            if (set.empty() && !wordlessGroup) {
                wordlessGroup = group;
            }
        }
        if (recurs) {
            groupOfLine.emplace(line, *group);
        }
        ++sizes[*group];
    }
    return sizes;
}

}  // namespace

std::string replaceLaunchHdScriptPaths(std::string_view in) {
    const std::string folder = paths::resolve(kLaunchHdFolder).string();
    if (in.find(folder) == std::string_view::npos) {
        return std::string(in);
    }
    icu::UnicodeString pattern = escapedForPattern(folder);
    pattern += u"[^ \\n]+\\.sh";

    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(pattern, 0, status);
    if (U_FAILURE(status)) {
        LOG_INFO(std::string("Regex error: ") + u_errorName(status));
        return std::string(in);
    }
    const icu::UnicodeString input = fromUTF8(in);
    matcher.reset(input);
    const icu::UnicodeString replaced =
        matcher.replaceAll(fromUTF8(kScriptPathPlaceholder), status);
    if (U_FAILURE(status)) {
        LOG_INFO(std::string("Regex error: ") + u_errorName(status));
        return std::string(in);
    }
    return toUTF8(replaced);
}

double wordSetSimilarity(std::string_view first, std::string_view second) {
    return sortedSetSimilarity(wordSet(first), wordSet(second));
}

bool isRepetitiveOutput(std::string_view text, double shareThreshold, double similarityThreshold) {
    const auto lines = rankedWordSets(text.substr(0, text_limits::kMostCheckedOutputBytes));
    if (lines.size() <= 3) {
        return false;
    }
    const auto sizes = similarityGroupSizes(lines, similarityThreshold);
    return std::any_of(sizes.begin(), sizes.end(), [&](Number size) {
        return static_cast<double>(size) / static_cast<double>(lines.size()) >= shareThreshold;
    });
}

std::string decimalText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (auto at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

// One pass that moves each kept byte once, where erasing in place would move the rest of the text
// for every occurrence. Occurrences are taken from the left and do not overlap; the text between
// them is never searched again, so pieces brought together by a removal stay.
void eraseAll(std::string& text, std::string_view what) {
    if (what.empty()) {
        return;
    }
    std::size_t kept = 0;
    std::size_t read = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, read)) {
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(read),
                  text.begin() + static_cast<std::ptrdiff_t>(at),
                  text.begin() + static_cast<std::ptrdiff_t>(kept));
        kept += at - read;
        read = at + what.size();
    }
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(read), text.end(),
              text.begin() + static_cast<std::ptrdiff_t>(kept));
    text.resize(kept + text.size() - read);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string trimmedOfBlanksAndTabs(std::string_view text) {
    // Through UTF-16 and back, so that what is not UTF-8 comes out as replacement characters.
    return toUTF8(fromUTF8(trimmedOfBlanks(text)));
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stopped, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || stopped != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace corvane::StringUtil
