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

}  // namespace corvane::jobs::detail
