#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

// Clean-up of script output before it is reported, and the small text steps it and the parsers of
// tool output share. Stateless; safe from any thread.
namespace corvane::StringUtil {

// Whether `part` occurs in `text` (an empty `part` always does).
inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// An optional text as the log shows it: Optional("text") or nil.
inline std::string optionalDescription(const std::optional<std::string>& text) {
    return text ? "Optional(\"" + *text + "\")" : "nil";
}

// `text` without the characters of `blanks` at either end.
inline std::string_view trimmed(std::string_view text, std::string_view blanks = " \t\n\r\v\f") {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// `text` with its ASCII letters in lower case.
inline std::string lowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The pieces of `text` between the occurrences of `separator` (non-empty), empty pieces kept: one
// piece when it does not occur.
std::vector<std::string> splitAt(std::string_view text, std::string_view separator);

// `text` without tabs and Unicode space separators (category Zs) at either end; line ends stay.
std::string trimmedOfBlanksAndTabs(std::string_view text);

// Removes every occurrence of `what` (non-empty) from `text`.
void eraseAll(std::string& text, std::string_view what);

// The value of a hexadecimal digit of either case, or -1 for any other character.
int hexDigitValue(char c);

// Replaces every "<maintenance-script folder>/<name>.sh" (the name holding no blank or line feed)
// by "SCRIPT_PATH", leaving what follows, such as the shell's ": line 3: ..." message, in place.
std::string replaceLaunchHdScriptPaths(std::string_view in);

// Jaccard similarity of the two texts' sets of lower-cased words: 1.0 when neither has a word.
double wordSetSimilarity(std::string_view first, std::string_view second);

// True when at least `shareThreshold` of the non-blank lines (of which there must be four or more)
// resemble one line by at least `similarityThreshold`.
bool isRepetitiveOutput(std::string_view text, double shareThreshold, double similarityThreshold);

// An optional "+" or "-", then decimal digits and nothing else, within the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(std::string_view text);

// A number as the agent's log writes it: the shortest form that reads back the same, always with
// a fraction part ("5.0").
std::string decimalText(double value);

}  // namespace corvane::StringUtil
