#include "Corvane_Agent/jobs/JobDocuments.h"

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/XMLElement.h"

namespace corvane::jobs {

std::optional<std::string> encodeJobDocument(std::string_view xml,
                                             const EncryptionManager& cipher) {
    return cipher.encryptToBase64(xml);
}

std::optional<std::string> decodeJobDocument(const std::optional<std::string>& stored,
                                             const EncryptionManager& cipher) {
    if (!stored) {
        return std::nullopt;
    }
    return cipher.decryptFromBase64(*stored);
}

std::string encodeAckDocument(std::string_view text) {
    return base64Encode(text);
}

std::optional<std::string> decodeAckDocument(const std::optional<std::string>& stored) {
    if (!stored) {
        return std::nullopt;
    }
    auto bytes = base64Decode(*stored);
    if (!bytes) {
        return std::nullopt;
    }
    std::string text(bytes->begin(), bytes->end());
    if (!isValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

// Collapsing "&amp;" to "&" can only make a new "&amp;" at the "&" it leaves, from the "amp;"
// that follows, so collapsing until none is left is the same as dropping every run of "amp;"
// after an "&".
std::string normalizeAmpersands(std::string_view text) {
    constexpr std::string_view kAmp = "amp;";
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (auto at = text.find('&'); at != std::string_view::npos; at = text.find('&', start)) {
        out.append(text.substr(start, at - start));
        out.append("&amp;");
        start = at + 1;
        while (text.substr(start, kAmp.size()) == kAmp) {
            start += kAmp.size();
        }
    }
    out.append(text.substr(start));
    return out;
}

std::string substitutePlaceholders(std::string_view text, const PlaceholderValues& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    auto open = text.find('$');
    while (open != std::string_view::npos) {
        const auto close = text.find('$', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const auto value = values.find(text.substr(open + 1, close - open - 1));
        if (value == values.end()) {
            open = close;
            continue;
        }
        out.append(text.substr(start, open - start));
        out.append(value->second);
        start = close + 1;
        open = text.find('$', start);
    }
    out.append(text.substr(start));
    return out;
}

bool loadJobDocument(pugi::xml_document& document, const std::string& text, unsigned options) {
    if (!document.load_string(text.c_str(), options) || !XMLElement(document).withinDepthLimit()) {
        document.reset();
        return false;
    }
    return true;
}

std::string buildJsonAck(const std::string& msgType, const std::string& deviceId,
                         const std::string& jobId, const std::string& rowId, bool success,
                         const std::optional<std::string>& ackMsg) {
    nlohmann::json ack;
    ack["MsgType"] = msgType;
    ack["DeviceId"] = deviceId;
    ack["JobId"] = jobId;
    ack["RowId"] = rowId;
    if (success) {
        ack["ErrorMsg"] = "";
    } else if (ackMsg) {
        ack["ErrorMsg"] = *ackMsg;
    } else {
        ack["ErrorMsg"] = nullptr;
    }
    ack["status"] = success ? "Acknowledged" : "Failed";
    return ack.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::jobs
