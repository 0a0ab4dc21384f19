#pragma once

#include <string>
#include <string_view>

#include <vector>

// Clean-up of script output before it is reported, and the small text steps it and the parsers of
// tool output share. Stateless; safe from any thread.
namespace corvane::StringUtil {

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

// A number as the agent's log writes it: the shortest form that reads back the same, always with
// a fraction part ("5.0").
std::string decimalText(double value);

}  // namespace corvane::StringUtil
