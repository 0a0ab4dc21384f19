#pragma once

#include <optional>
#include <string>
#include <string_view>

// The store page's job shortcut: Base64 of a document whose element "Job" holds the "Script" to
// run, written as a run-script job writes it ("&lt;" and "&gt;" for the angle brackets).
namespace corvane::app_store_page {

struct JobShortcut {
    // The script to hand to the run-script runner; none when nothing runs.
    std::optional<std::string> script;
    // Why nothing runs, as it is logged; "" when that goes unsaid.
    std::string failure;
};

JobShortcut decodeJobShortcut(std::string_view base64);

}  // namespace corvane::app_store_page
