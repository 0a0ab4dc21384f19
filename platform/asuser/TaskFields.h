#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Requests and replies of the worker's tasks as fields separated by NUL characters: paths and
// names hold no NUL, so no field needs escaping. The last field may be raw bytes (a chunk of a
// file) when the task reads a known number of fields before it.
namespace corvane::asuser {

// The number of fields of one record of the worker's folder listing: the worker writes them and
// the agent reads them.
inline constexpr std::size_t kListingRecordFields = 10;

inline std::string joinFields(const std::vector<std::string>& fields) {
    std::string joined;
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (index > 0) {
            joined += '\0';
        }
        joined += fields[index];
    }
    return joined;
}

// At most `count` fields: the last one takes the rest of the text, NUL characters included.
inline std::vector<std::string_view> splitFields(std::string_view text,
                                                 std::size_t count = std::string_view::npos) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const auto end = text.find('\0');
        if (end == std::string_view::npos) {
            break;
        }
        fields.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    fields.push_back(text);
    return fields;
}

}  // namespace corvane::asuser
