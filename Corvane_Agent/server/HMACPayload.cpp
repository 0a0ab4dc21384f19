// The "UEM-Authorization" value of a signed device-service request.
#include <pugixml.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/server/MDMService.h"

namespace corvane {

namespace {

constexpr std::string_view kScheme = "hmacsha512-corvane-v1 ";
constexpr std::string_view kSignedContentType = "text/xml";

// What a URL host may hold unescaped: unreserved characters, sub-delimiters, ":" and brackets.
bool isHostCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("-._~!$&'()*+,;=:[]").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

// The URL percent-encoded with the host set and lower-cased as a whole, escapes included.
std::string canonicalUrl(std::string_view url) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(url.size() + url.size() / 2);
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (isHostCharacter(c)) {
            text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : ch;
        } else {
            text += '%';
            text += kDigits[c >> 4];
            text += kDigits[c & 0x0F];
        }
    }
    return text;
}

std::string upperCased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// MsgType + "|" + SubMsgType of a device-service request; "|" when the body is not XML.
std::string messageTypes(std::string_view url, std::string_view body) {
    std::string line = "|";
    if (url.find(MDMService::kDeviceServicesEndpoint) == std::string_view::npos) {
        return line;
    }
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size())) {
        return line;
    }
    const pugi::xml_node request = document.child("Request");
    if (const pugi::xml_node msgType = request.child("MsgType")) {
        line = std::string(msgType.text().get()) + "|";
    }
    if (const pugi::xml_node subMsgType = request.child("SubMsgType")) {
        line += subMsgType.text().get();
    }
    return line;
}

}  // namespace

std::string MDMService::getHMACPayload(std::string_view url, std::string_view method,
                                       std::string_view body, const HMACRequestHeaders& headers,
                                       std::string_view serverGuid,
                                       std::string_view customerId) const {
    HMACKeys keys = hmac_.snapshot();
    keys.serverGuid = std::string(serverGuid);
    return getHMACPayload(url, method, body, headers, keys, customerId,
                          HMACService::sha256Hex(body));
}

std::string MDMService::getHMACPayload(std::string_view url, std::string_view method,
                                       std::string_view body, const HMACRequestHeaders& headers,
                                       const HMACKeys& keys, std::string_view customerId,
                                       std::string_view bodySha256Hex) {
    std::string canonical = canonicalUrl(url);
    canonical += '\n';
    canonical += upperCased(method);
    canonical += '\n';
    if (!body.empty()) {
        canonical += bodySha256Hex;
    }
    canonical += '\n';
    canonical += kSignedContentType;
    canonical += '\n';
    canonical += headers.dateText;
    canonical += '\n';
    canonical += headers.nonce;
    canonical += '\n';
    canonical += keys.serverGuid;

    std::string value(kScheme);
    if (const auto signature = HMACService::generateSignature(canonical, keys)) {
        value += *signature;
        value += ';';
    }

    std::string info = headers.dateText;
    info += '\n';
    info += headers.nonce;
    info += '\n';
    info += keys.serverGuid;
    info += '\n';
    info += messageTypes(url, body);
    info += '\n';
    info += customerId;
    value += base64Encode(info);
    return value;
}

}  // namespace corvane
