#pragma once

#include <string>
#include <vector>

namespace corvane {

// The texts as the null-ended array of pointers that exec and its kin take. The pointers point
// into `texts`, which must outlive them and stay unchanged; built before a fork, as allocating
// after it is not safe in a threaded process.
inline std::vector<char*> pointerVector(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace corvane
