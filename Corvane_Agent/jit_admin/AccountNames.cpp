#include "Corvane_Agent/jit_admin/AccountNames.h"

#include <algorithm>

namespace corvane::jit {

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> splitAccountNames(const std::string& names) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto comma = names.find(',', start);
        std::string piece =
            names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto first = piece.find_first_not_of(" \t");
        piece = first == std::string::npos
                    ? std::string()
                    : piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
        pieces.push_back(std::move(piece));
        if (comma == std::string::npos) {
            return pieces;
        }
        start = comma + 1;
    }
}

std::string joinAccountNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) {
        joined += (joined.empty() ? "" : ",") + name;
    }
    return joined;
}

std::vector<std::string> accountNamesWithout(const std::vector<std::string>& names,
                                             const std::vector<std::string>& excluded) {
    std::vector<std::string> kept;
    for (const auto& name : names) {
        if (!name.empty() && !holds(excluded, name) && !holds(kept, name)) {
            kept.push_back(name);
        }
    }
    return kept;
}

}  // namespace corvane::jit
