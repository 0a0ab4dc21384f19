#include "platform/url/Url.h"

#include <system_error>

namespace corvane {

namespace {

constexpr int kMaxPort = 65535;

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

// Characters that stand for themselves in each part (a "%" escape is accepted everywhere).
bool isPchar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}
bool isPathChar(char c) {
    return isPchar(c) || c == '/';
}
bool isQueryChar(char c) {
    return isPchar(c) || c == '/' || c == '?';
}
bool isUserInfoChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':';
}
bool isRegNameChar(char c) {
    return isUnreserved(c) || isSubDelim(c);
}
bool isIpLiteralChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':';
}

template <typename Allowed>
bool isValidPart(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) {
                return false;
            }
            if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

template <typename Allowed>
std::string percentEncode(std::string_view text, Allowed allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (allowed(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) &&
            isHexDigit(text[i + 2])) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) {
        return false;
    }
    for (const char c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool parsePort(std::string_view digits, std::optional<int>& port) {
    if (digits.empty()) {
        return true;
    }
    int value = 0;
    for (const char c : digits) {
        if (!isDigit(c)) {
            return false;
        }
        value = value * 10 + (c - '0');
        if (value > kMaxPort) {
            return false;
        }
    }
    port = value;
    return true;
}

// authority = [ userinfo "@" ] host [ ":" port ]
bool parseAuthority(std::string_view authority, std::string& host, std::optional<int>& port) {
    std::string_view hostPort = authority;
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        if (!isValidPart(authority.substr(0, at), isUserInfoChar)) {
            return false;
        }
        hostPort = authority.substr(at + 1);
    }
    std::string_view hostText;
    std::string_view afterHost;
    if (hostPort.starts_with('[')) {
        const auto close = hostPort.find(']');
        if (close == std::string_view::npos ||
            !isValidPart(hostPort.substr(1, close - 1), isIpLiteralChar)) {
            return false;
        }
        hostText = hostPort.substr(0, close + 1);
        afterHost = hostPort.substr(close + 1);
    } else {
        const auto colon = hostPort.find(':');
        hostText = hostPort.substr(0, colon);
        afterHost = colon == std::string_view::npos ? std::string_view() : hostPort.substr(colon);
        if (!isValidPart(hostText, isRegNameChar)) {
            return false;
        }
    }
    if (!afterHost.empty()) {
        if (afterHost.front() != ':' || !parsePort(afterHost.substr(1), port)) {
            return false;
        }
    }
    host = hostText;
    return true;
}

std::string_view withoutTrailingSlashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    Url url;
    std::string_view rest = text;

    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find_first_of("/?#")) {
        // A relative reference may not have a ":" in its first segment, so this must be a scheme.
        if (!isScheme(rest.substr(0, colon))) {
            return std::nullopt;
        }
        url.scheme_ = rest.substr(0, colon);
        rest.remove_prefix(colon + 1);
    }
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!isValidPart(fragment, isQueryChar)) {
            return std::nullopt;
        }
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!isValidPart(query, isQueryChar)) {
            return std::nullopt;
        }
        url.query_ = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        const auto pathStart = rest.find('/', 2);
        const std::string_view authority = rest.substr(2, pathStart - 2);
        if (!parseAuthority(authority, url.host_, url.port_)) {
            return std::nullopt;
        }
        url.authority_ = std::string(authority);
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
    if (!isValidPart(rest, isPathChar)) {
        return std::nullopt;
    }
    url.path_ = rest;
    return url;
}

Url Url::fileURL(const std::filesystem::path& path) {
    std::filesystem::path absolute = path;
    if (path.empty() || path.is_relative()) {
        std::error_code error;
        std::filesystem::path workingFolder = std::filesystem::current_path(error);
        if (error) {
            workingFolder = "/";
        }
        absolute = path.empty() ? workingFolder : workingFolder / path;
    }
    Url url;
    url.scheme_ = "file";
    url.authority_ = "";
    url.path_ = percentEncode(absolute.native(), isPathChar);
    return url;
}

std::string Url::percentEncodedForQuery(std::string_view text) {
    return percentEncode(text, isQueryChar);
}

std::string Url::percentEncodedForQueryValue(std::string_view text) {
    return percentEncode(text, [](char c) {
        return isQueryChar(c) && c != '&' && c != '=' && c != '+' && c != '#';
    });
}

std::optional<std::string> Url::removingPercentEncoding(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' &&
            (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
            return std::nullopt;
        }
    }
    return percentDecode(text);
}

std::string Url::host() const {
    if (host_.starts_with('[') && host_.ends_with(']')) {
        return host_.substr(1, host_.size() - 2);
    }
    return percentDecode(host_);
}

std::string Url::path() const {
    std::string decoded = percentDecode(path_);
    if (decoded.size() > 1 && decoded.back() == '/') {
        decoded.pop_back();
    }
    return decoded;
}

std::string Url::absoluteString() const {
    std::string text;
    if (!scheme_.empty()) {
        text += scheme_;
        text += ':';
    }
    if (authority_) {
        text += "//";
        text += *authority_;
    }
    text += path_;
    if (query_) {
        text += '?';
        text += *query_;
    }
    if (fragment_) {
        text += '#';
        text += *fragment_;
    }
    return text;
}

std::string Url::lastPathComponent() const {
    const std::string_view trimmed = withoutTrailingSlashes(path_);
    if (trimmed.empty()) {
        return path_.empty() ? "" : "/";
    }
    const auto slash = trimmed.rfind('/');
    return percentDecode(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string Url::pathExtension() const {
    const std::string name = lastPathComponent();
    const auto dot = name.rfind('.');
    if (name == "/" || dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return "";
    }
    return name.substr(dot + 1);
}

Url Url::appendingPathComponent(std::string_view component) const {
    const auto firstKept = component.find_first_not_of('/');
    component =
        firstKept == std::string_view::npos ? std::string_view() : component.substr(firstKept);
    const std::string encoded = percentEncode(component, isPathChar);

    Url url = *this;
    if (path_.empty() && !authority_) {
        url.path_ = encoded;
    } else {
        url.path_ = std::string(withoutTrailingSlashes(path_)) + "/" + encoded;
    }
    return url;
}

Url Url::deletingLastPathComponent() const {
    Url url = *this;
    const std::string_view trimmed = withoutTrailingSlashes(path_);
    const auto slash = trimmed.rfind('/');
    if (slash != std::string_view::npos) {
        url.path_ = trimmed.substr(0, slash + 1);
    } else if (path_.starts_with('/') || authority_) {
        url.path_ = "/";
    } else {
        url.path_ = "./";
    }
    return url;
}

}  // namespace corvane
