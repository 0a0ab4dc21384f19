// The deciphering of server replies in HMAC mode, and of the handshake's RSA-OAEP texts.
#include <optional>
#include <string>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/server/HMACService.h"
#include "fuzz/FuzzSupport.h"
#include "shared/Utf8.h"

namespace {

using namespace corvane;

// The seeds in fuzz/corpus/hmac_reply were enciphered under this key and IV: the bytes 0x00 to
// 0x1f and 0x20 to 0x2f.
std::string sequence(unsigned char first, std::size_t count) {
    std::string bytes;
    for (std::size_t index = 0; index < count; ++index) {
        bytes += static_cast<char>(first + index);
    }
    return bytes;
}

const HMACKeys& keys() {
    static const HMACKeys running{true, base64Encode(sequence(0x00, 32)),
                                  base64Encode(sequence(0x20, 16)), "fuzz-guid"};
    return running;
}

const RSAKey& privateKey() {
    static const RSAKey key = [] {
        auto pair = HMACService::generateAndStoreKeyPair();
        fuzz::require(pair.has_value(), "an RSA key pair can be made");
        return pair->privateKey;
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    (void)privateKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    if (const auto plain = HMACService::decryptWithKeyAndIV(text, keys())) {
        fuzz::require(utf8::isValid(*plain), "a deciphered reply is UTF-8");
    }
    // The bytes as a request body: what is enciphered must decipher to itself.
    if (utf8::isValid(text)) {
        const auto sealed = HMACService::encryptWithKeyAndIV(text, keys());
        fuzz::require(sealed.ok(), "UTF-8 text can be enciphered");
        const auto opened = HMACService::decryptWithKeyAndIV(sealed.value(), keys());
        fuzz::require(opened && *opened == text, "an enciphered body deciphers to itself");
    }
    (void)HMACService::decryptStringWithPrivateKey(text, privateKey());
    return 0;
}
