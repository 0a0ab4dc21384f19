#include "Corvane_Agent/enrollment/QrPayload.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/JsonReader.h"
#include "platform/url/Url.h"

namespace corvane {

namespace {

std::string textMember(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return "";
    }
    return found->get<std::string>();
}

std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        return std::nullopt;
    }
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
    }
    if (found->is_number_integer()) {
        return found->get<std::int64_t>();
    }
    return std::nullopt;
}

// Unicode white space, line ends included, removed from both ends.
std::string trimmedWhiteSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace

std::optional<QrPayload> parseQrPayload(std::span<const std::uint8_t> plaintext) {
    // The parser refuses bytes that are not UTF-8, so a payload of another encoding ends here too.
    const nlohmann::json object = json_reader::parseOrDiscarded(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    if (object.is_discarded()) {
        std::cout << "Error parsing JSON: not UTF-8 JSON text" << std::endl;
        return std::nullopt;
    }
    if (!object.is_object()) {
        std::cout << "Failed to parse JSON data" << std::endl;
        return std::nullopt;
    }
    QrPayload payload;
    payload.qrCodeId = textMember(object, "QRCodeId");
    payload.customerId = textMember(object, "CustomerId");
    payload.serverPath = textMember(object, "ServerPath");
    payload.groupPath = textMember(object, "GroupPath");
    payload.groupId = textMember(object, "GroupId");
    payload.platform = textMember(object, "Platform");
    payload.deviceNameType = textMember(object, "DeviceNameType");
    payload.isAndroidAllowed = integerMember(object, "IsAndroidAllowed");
    return payload;
}

QrPlatformCheck checkQrPlatform(const QrPayload& payload) {
    if (!payload.platform.empty()) {
        return {qr_payload::kNewFormat, payload.platform == qr_payload::kPlatform};
    }
    return {qr_payload::kOldFormat,
            payload.isAndroidAllowed.has_value() && *payload.isAndroidAllowed != 1};
}

std::string completeQrServerPath(std::string_view serverPath) {
    const std::string trimmed = trimmedWhiteSpace(serverPath);
    // The text as written decides: a leading blank keeps it from reading as an address, so the
    // prefix goes on even when the trimmed text carries a scheme of its own.
    const std::optional<Url> written = Url::parse(serverPath);
    std::string out = written && written->isAbsolute() ? trimmed : "https://" + trimmed;
    const std::optional<Url> completed = Url::parse(out);
    if (completed && completed->scheme().size() == 4) {
        std::string scheme = completed->scheme();
        for (char& c : scheme) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (scheme == "http") {
            out = "https" + out.substr(4);
        }
    }
    return out;
}

}  // namespace corvane
