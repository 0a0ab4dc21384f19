#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace corvane {

// The fields of a line of a tool's table or a /proc table: the runs of text between whitespace.
inline std::vector<std::string> whitespaceFields(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> fields;
    for (std::string field; stream >> field;) {
        fields.push_back(std::move(field));
    }
    return fields;
}

}  // namespace corvane
