#include "Corvane_Agent/apps/AppStoreJobShortcut.h"

#include <pugixml.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/XMLUtil.h"

namespace corvane::app_store_page {

JobShortcut decodeJobShortcut(std::string_view base64) {
    const auto bytes = base64Decode(base64);
    if (!bytes) {
        return {std::nullopt, "Invalid Base64 for appstore runscript"};
    }
    if (!isValidUtf8(*bytes)) {
        return {std::nullopt, "Unable to decode data to string for appstore runscript"};
    }
    const std::string text(bytes->begin(), bytes->end());
    pugi::xml_document document;
    if (!document.load_string(text.c_str())) {
        return {};
    }
    const pugi::xml_node job = document.document_element();
    const pugi::xml_node script = job.child("Script");
    if (std::string_view(job.name()) != "Job" || !script) {
        return {};
    }
    return {unescapeAngleBrackets(script.text().get()), ""};
}

}  // namespace corvane::app_store_page
