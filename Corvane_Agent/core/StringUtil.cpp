#include "Corvane_Agent/core/StringUtil.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cctype>
#include <charconv>
#include <cstddef>
#include <set>
#include <vector>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/URLUtil.h"
#include "platform/paths/Paths.h"

namespace corvane::StringUtil {

namespace {

constexpr std::string_view kScriptPathPlaceholder = "SCRIPT_PATH";

using WordSet = std::set<std::u16string>;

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

bool isBlankOrTab(UChar32 c) {
    return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

WordSet wordSet(const icu::UnicodeString& text) {
    icu::UnicodeString lower(text);
    lower.toLower(icu::Locale::getRoot());
    WordSet words;
    std::u16string word;
    for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
        const UChar32 c = lower.char32At(i);
        if (u_isUWhiteSpace(c)) {
            if (!word.empty()) {
                words.insert(std::move(word));
                word.clear();
            }
            continue;
        }
        const int32_t next = lower.moveIndex32(i, 1);
        word.append(lower.getBuffer() + i, static_cast<std::size_t>(next - i));
    }
    if (!word.empty()) {
        words.insert(std::move(word));
    }
    return words;
}

double similarity(const WordSet& first, const WordSet& second) {
    if (first.empty() && second.empty()) {
        return 1.0;
    }
    std::size_t shared = 0;
    for (const auto& word : first) {
        shared += second.count(word);
    }
    const std::size_t either = first.size() + second.size() - shared;
    return static_cast<double>(shared) / static_cast<double>(either);
}

icu::UnicodeString trimmedOfBlanks(const icu::UnicodeString& line) {
    int32_t start = 0;
    int32_t end = line.length();
    while (start < end && isBlankOrTab(line.char32At(start))) {
        start = line.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t previous = line.moveIndex32(end, -1);
        if (!isBlankOrTab(line.char32At(previous))) {
            break;
        }
        end = previous;
    }
    return icu::UnicodeString(line, start, end - start);
}

std::vector<icu::UnicodeString> keptLines(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> lines;
    int32_t lineStart = 0;
    const auto keep = [&](int32_t end) {
        auto line = trimmedOfBlanks(icu::UnicodeString(text, lineStart, end - lineStart));
        if (!line.isEmpty()) {
            lines.push_back(std::move(line));
        }
    };
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (isLineBreak(text.char32At(i))) {
            keep(i);
            lineStart = text.moveIndex32(i, 1);
        }
    }
    keep(text.length());
    return lines;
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
    return similarity(wordSet(fromUTF8(first)), wordSet(fromUTF8(second)));
}

bool isRepetitiveOutput(std::string_view text, double shareThreshold, double similarityThreshold) {
    const auto lines = keptLines(fromUTF8(text));
    if (lines.size() <= 3) {
        return false;
    }
    struct Group {
        WordSet firstLineWords;
        std::size_t size;
    };
    std::vector<Group> groups;
    for (const auto& line : lines) {
        const WordSet words = wordSet(line);
        bool placed = false;
        for (auto& group : groups) {
            if (similarity(words, group.firstLineWords) >= similarityThreshold) {
                ++group.size;
                placed = true;
                break;
            }
        }
        if (!placed) {
            groups.push_back(Group{words, 1});
        }
    }
    for (const auto& group : groups) {
        if (static_cast<double>(group.size) / static_cast<double>(lines.size()) >= shareThreshold) {
            return true;
        }
    }
    return false;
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

void eraseAll(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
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
    return toUTF8(trimmedOfBlanks(fromUTF8(text)));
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
