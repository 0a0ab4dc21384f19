#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <pugixml.hpp>

// How job and acknowledgement documents are kept in the database, and the texts built from them.
// Pure functions; safe from any thread.
namespace corvane {

class EncryptionManager;

namespace jobs {

// A job document as stored: Base64 of its UTF-8 bytes enciphered with the stored-data cipher, so
// that the passwords some jobs carry are never in the file in the clear. Nothing when the cipher
// fails.
std::optional<std::string> encodeJobDocument(std::string_view xml, const EncryptionManager& cipher);
// Nothing (a missing document) for an absent value, invalid Base64, a text that does not decipher
// or is not UTF-8.
std::optional<std::string> decodeJobDocument(const std::optional<std::string>& stored,
                                             const EncryptionManager& cipher);

// An acknowledgement document as stored: Base64 of its UTF-8 bytes.
std::string encodeAckDocument(std::string_view text);
// Nothing for an absent value, invalid Base64 or bytes that are not UTF-8.
std::optional<std::string> decodeAckDocument(const std::optional<std::string>& stored);

// Every "&amp;" collapsed to "&" until none is left, then every "&" written as "&amp;": a twice
// escaped and a bare ampersand both end as "&amp;". One pass: an "&" followed by any number of
// "amp;" ends as one "&amp;".
std::string normalizeAmpersands(std::string_view text);

// Hashes a key as a view, so that a key in the text is looked up without being copied.
struct PlaceholderKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
        return std::hash<std::string_view>{}(key);
    }
};
// The escaped values of the keys whose placeholders are replaced.
using PlaceholderValues =
    std::unordered_map<std::string, std::string, PlaceholderKeyHash, std::equal_to<>>;
// Every "$" + key + "$" whose key has a value replaced by it, left to right: a "$" that closes a
// placeholder without a value may open the next one, and inserted values are not searched again.
std::string substitutePlaceholders(std::string_view text, const PlaceholderValues& values);

// Reads `text` (up to its first NUL, as load_string does) into `document`. False, with `document`
// left empty, when the text is no XML or nests deeper than kMaxXmlDepth: such a document is
// unreadable, and no later walk over it has to guard its depth.
bool loadJobDocument(pugi::xml_document& document, const std::string& text,
                     unsigned options = pugi::parse_default);

// The pretty-printed JSON acknowledgement of six members.
std::string buildJsonAck(const std::string& msgType, const std::string& deviceId,
                         const std::string& jobId, const std::string& rowId, bool success,
                         const std::optional<std::string>& ackMsg);

// The "DynamicJob" message that answers the dynamic job `dJobId`: its Data is the Base64 of the
// answer's own document.
std::string buildDynamicAnswer(const std::string& deviceId, const std::string& dJobId, bool success,
                               const std::optional<std::string>& ackMsg);

}  // namespace jobs
}  // namespace corvane
