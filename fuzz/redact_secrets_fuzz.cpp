// Secret redaction over any text that is about to be logged: requests, replies, job documents.
#include <algorithm>
#include <cctype>

#include "Corvane_Agent/core/SecretRedaction.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool mentions(std::string_view text, std::string_view lowerWord) {
    return std::search(text.begin(), text.end(), lowerWord.begin(), lowerWord.end(),
                       [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) == b;
                       }) != text.end();
}

// Whether `text` holds anything that could be a secret name: one ending in "password", or one
// of the fixed names.
bool mentionsSecretName(std::string_view text) {
    return mentions(text, "password") || mentions(text, "secretkey") ||
           mentions(text, "personalrecoverykey");
}

void redact(std::string_view text) {
    const std::string redacted = corvane::redactSecrets(text);
    // Every secret sits under a secret name; a text without one is left as it is.
    if (!mentionsSecretName(text)) {
        corvane::fuzz::require(redacted == text, "a text naming no secret is unchanged");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = corvane::fuzz::textOf(data, size);
    redact(text);
    if (const auto repeated = corvane::fuzz::expandRepetition(text)) {
        redact(*repeated);
    }
    (void)corvane::isSecretName(text);
    return 0;
}
