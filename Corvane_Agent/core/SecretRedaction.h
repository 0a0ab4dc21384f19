#pragma once

#include <string>
#include <string_view>

// Hides secrets in texts before they are logged: requests, replies, job documents, argument
// vectors and scripts. Pure functions, safe from any thread.
namespace corvane {

// What a secret is logged as, whatever its length.
inline constexpr std::string_view kRedactedSecret = "****";

// Whether a field of this name holds a secret: the analytics "SecretKey", the disk-encryption
// "PersonalRecoveryKey", the password-rotation payload "LapsAccountData", and every name that
// ends in "password", in any case.
bool isSecretName(std::string_view name);

// Returns `text` with every secret value, at any depth, replaced by "****" and every other byte
// unchanged:
// - the content of an XML element whose name is a secret name;
// - the content of the value element that follows a property-list <key> holding a secret name;
// - the value of a JSON member whose key is a secret name (the value becomes "****" in quotes).
// Attributes are left alone. Where the text is malformed, the part that cannot be told apart (an
// element without its end tag, an unterminated JSON string) is left unchanged. Its cost is at most
// the text's length times its logarithm, whatever the content: hostile text cannot stall a caller
// that logs it.
std::string redactSecrets(std::string_view text);

}  // namespace corvane
