#pragma once

#include <string>
#include <vector>

#include "platform/clipboard/Clipboard.h"

namespace corvane::remote_support::testing {

// The desktop's clipboard in memory, with a switch for a display that is not there. One
// thread (the main queue) uses it.
class MemoryClipboard : public clipboard::Clipboard {
  public:
    Result<std::string> text() override {
        if (!available) {
            return Error{clipboard::kErrorDomain, 1, "No display"};
        }
        return content;
    }
    Result<bool> setText(const std::string& text) override {
        if (!available) {
            return Error{clipboard::kErrorDomain, 1, "No display"};
        }
        writes.push_back(text);
        content = text;
        return true;
    }
    Result<bool> clear() override {
        content.clear();
        return true;
    }

    std::string content;
    std::vector<std::string> writes;
    bool available = true;
};

}  // namespace corvane::remote_support::testing
