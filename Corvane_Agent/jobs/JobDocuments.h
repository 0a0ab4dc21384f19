#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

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
// escaped and a bare ampersand both end as "&amp;".
std::string normalizeAmpersands(std::string text);

// The pretty-printed JSON acknowledgement of six members.
std::string buildJsonAck(const std::string& msgType, const std::string& deviceId,
                         const std::string& jobId, const std::string& rowId, bool success,
                         const std::optional<std::string>& ackMsg);

}  // namespace jobs
}  // namespace corvane
