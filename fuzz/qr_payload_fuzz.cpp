// The message of an enrollment QR code: deciphered, read as the payload's JSON, checked for this
// platform, and its server path completed. The same bytes are also read as a deciphered payload.
#include <array>
#include <cctype>

#include "Corvane_Agent/enrollment/QrPayload.h"
#include "Corvane_Agent/enrollment/QrPayloadCipher.h"
#include "fuzz/FuzzSupport.h"
#include "platform/url/Url.h"

namespace {

using namespace corvane;

// The passphrase and salt of the enciphered seeds in fuzz/corpus/qr_payload (the tests' own).
constexpr const char* kPassphrase = "qr-test-passphrase-24chr";
constexpr std::array<unsigned char, 8> kSalt = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18};

void readPayload(std::span<const std::uint8_t> plaintext) {
    const auto payload = parseQrPayload(plaintext);
    if (!payload) {
        return;
    }
    const auto check = checkQrPlatform(*payload);
    fuzz::require(check.payloadFormat == qr_payload::kOldFormat ||
                      check.payloadFormat == qr_payload::kNewFormat,
                  "a payload is of the old or the new form");
    const auto server = Url::parse(completeQrServerPath(payload->serverPath));
    if (server) {
        std::string scheme = server->scheme();
        for (char& c : scheme) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        fuzz::require(scheme != "http", "a completed server path never travels in clear");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QrPayloadCipher cipher(kPassphrase, kSalt);
    if (const auto plaintext = cipher.decryptQRMessage(fuzz::textOf(data, size))) {
        readPayload(*plaintext);
    }
    readPayload({data, size});
    (void)completeQrServerPath(fuzz::textOf(data, size));
    return 0;
}
