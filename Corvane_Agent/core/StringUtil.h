#pragma once

#include <string>
#include <string_view>

// Clean-up of script output before it is reported. Stateless; safe from any thread.
namespace corvane::StringUtil {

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
