#pragma once

#include <string>
#include <vector>

// Lists of account names as requests and stored rows carry them: names separated by ",".
namespace corvane::jit {

// Whether `names` holds `name`.
bool holds(const std::vector<std::string>& names, const std::string& name);
// The pieces between the commas, blanks and tabs cut from both ends; empty pieces stay.
std::vector<std::string> splitAccountNames(const std::string& names);
// The names joined by "," without blanks.
std::string joinAccountNames(const std::vector<std::string>& names);
// The names of `names` that `excluded` does not hold, in order, each once.
std::vector<std::string> accountNamesWithout(const std::vector<std::string>& names,
                                             const std::vector<std::string>& excluded);

}  // namespace corvane::jit
