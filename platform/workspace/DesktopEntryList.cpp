#include "platform/workspace/DesktopEntryList.h"

#include <climits>
#include <filesystem>

#include "platform/workspace/DesktopEntryFile.h"
#include "platform/workspace/WorkspaceLimits.h"

namespace corvane::workspace {

namespace {

std::size_t fieldBytes(std::size_t length) {
    return std::to_string(length).size() + 1 + length;
}

void writeField(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

// The next field of `text`, which it leaves after the field; none when malformed or longer than
// `maxBytes`.
std::optional<std::string> readField(std::string_view& text, std::size_t maxBytes) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 7) {
        return std::nullopt;
    }
    std::size_t length = 0;
    for (const char digit : text.substr(0, colon)) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        length = length * 10 + static_cast<std::size_t>(digit - '0');
    }
    if (length > maxBytes || length > text.size() - colon - 1) {
        return std::nullopt;
    }
    std::string field(text.substr(colon + 1, length));
    text.remove_prefix(colon + 1 + length);
    return field;
}

bool isDesktopId(const std::string& id) {
    return id.size() > kDesktopEntrySuffix.size() && id.ends_with(kDesktopEntrySuffix) &&
           id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

bool staysInside(const std::string& path) {
    const std::filesystem::path relative(path);
    if (path.empty() || relative.is_absolute() || path.find('\0') != std::string::npos) {
        return false;
    }
    for (const auto& part : relative) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace

std::size_t listedBytes(const DesktopApplication& application) {
    return fieldBytes(application.name.size()) + fieldBytes(application.desktopId.size()) +
           fieldBytes(application.path.size()) +
           fieldBytes(application.version ? application.version->size() : 0);
}

void appendToDesktopEntryList(std::string& out, const DesktopApplication& application) {
    writeField(out, application.name);
    writeField(out, application.desktopId);
    writeField(out, application.path);
    writeField(out, application.version.value_or(""));
}

std::string writeDesktopEntryList(const std::vector<DesktopApplication>& applications) {
    std::string out;
    for (const auto& application : applications) {
        appendToDesktopEntryList(out, application);
    }
    return out;
}

std::optional<std::vector<DesktopApplication>> readDesktopEntryList(std::string_view reply) {
    if (reply.size() > limits::kApplicationListMaxBytes) {
        return std::nullopt;
    }
    std::vector<DesktopApplication> applications;
    while (!reply.empty()) {
        auto name = readField(reply, limits::kDesktopEntryNameMaxBytes);
        auto id = readField(reply, PATH_MAX);
        auto path = readField(reply, PATH_MAX);
        auto version = readField(reply, limits::kDesktopEntryNameMaxBytes);
        if (!name || !id || !path || !version || !isDesktopId(*id) || !staysInside(*path)) {
            return std::nullopt;
        }
        DesktopApplication application;
        // The child's texts are the user's: only plain text is kept of them.
        application.name = plainText(*name);
        application.desktopId = std::move(*id);
        application.path = std::move(*path);
        if (!version->empty()) {
            application.version = plainText(*version);
        }
        application.fromUserFolder = true;
        applications.push_back(std::move(application));
    }
    return applications;
}

}  // namespace corvane::workspace
