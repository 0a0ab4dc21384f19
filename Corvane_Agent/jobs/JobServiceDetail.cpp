#include "Corvane_Agent/jobs/JobServiceDetail.h"

#include <sstream>

#include "Corvane_Agent/core/SecretRedaction.h"

namespace corvane::jobs::detail {

std::optional<std::string> childText(pugi::xml_node parent, const char* name) {
    const auto child = parent.child(name);
    if (!child) {
        return std::nullopt;
    }
    std::string text;
    for (const auto part : child.children()) {
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
            text += part.value();
        }
    }
    return text;
}

std::string redactedXml(pugi::xml_node node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return redactSecrets(out.str());
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace corvane::jobs::detail
