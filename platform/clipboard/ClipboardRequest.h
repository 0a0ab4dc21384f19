#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/asuser/TaskFields.h"

// The request of the worker's clipboard tasks: the display's name, the X authority to connect
// with (an authority file's bytes, "" for the user's own), and the text to set when there is one.
// The authority may hold any byte, so its length comes before it.
namespace corvane::clipboard {

inline constexpr const char* kReadTask = "clipboard-read";
inline constexpr const char* kOwnTask = "clipboard-own";
inline constexpr const char* kClearTask = "clipboard-clear";
// What the owning task answers once it holds the selection, before it goes on serving.
inline constexpr std::string_view kOwnedReply = "owned";

struct ClipboardRequest {
    std::string display;
    std::string authority;
    std::string text;
};

inline std::string encodeClipboardRequest(const ClipboardRequest& request) {
    return asuser::joinFields({request.display, std::to_string(request.authority.size()),
                               request.authority + request.text});
}

inline std::optional<ClipboardRequest> decodeClipboardRequest(std::string_view encoded) {
    const auto fields = asuser::splitFields(encoded, 3);
    if (fields.size() != 3) {
        return std::nullopt;
    }
    std::size_t length = 0;
    for (const char digit : fields[1]) {
        if (digit < '0' || digit > '9' || length > fields[2].size()) {
            return std::nullopt;
        }
        length = length * 10 + static_cast<std::size_t>(digit - '0');
    }
    if (fields[1].empty() || length > fields[2].size()) {
        return std::nullopt;
    }
    return ClipboardRequest{std::string(fields[0]), std::string(fields[2].substr(0, length)),
                            std::string(fields[2].substr(length))};
}

}  // namespace corvane::clipboard
