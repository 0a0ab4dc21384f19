// Requests per second of one signed request's crypto, for 1 KB and 64 KB XML bodies: the
// "UEM-Authorization" value, the body's digest (computed once and shared by both), the body
// cipher, and the decipher of a reply of the same size. Baseline: raw EVP AES-256-CBC encryption
// and decryption of the same bytes plus one SHA-256 of them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"

namespace corvane {
namespace {

const std::string kKeyBytes(32, 'k');
const std::string kIVBytes(16, 'v');
const HMACKeys kKeys{true, base64Encode(kKeyBytes), base64Encode(kIVBytes), "server-path-guid"};
const HMACRequestHeaders kHeaders{"0F8A2C4E-1B3D-4E5F-9A7B-C6D8E0F2A4B6",
                                  "Tue, 08 Oct 2024 14:05:09 GMT"};
constexpr const char* kUrl = "https://srv.example/deviceservices.ashx";

// A job acknowledgement padded to about `size` bytes.
std::string xmlBody(std::size_t size) {
    const std::string head =
        "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType>"
        "<SubMsgType>JobAck</SubMsgType><DeviceID>DEV-9</DeviceID><JobComments>";
    const std::string tail = "</JobComments></Request>";
    return head + std::string(size - head.size() - tail.size(), 'c') + tail;
}

void BM_SignedRequestCrypto(benchmark::State& state) {
    const std::string body = xmlBody(static_cast<std::size_t>(state.range(0)));
    const std::string reply = HMACService::encryptWithKeyAndIV(body, kKeys).value();
    for (auto _ : state) {
        const std::string digest = HMACService::sha256Hex(body);
        benchmark::DoNotOptimize(
            MDMService::getHMACPayload(kUrl, "POST", body, kHeaders, kKeys, "CUST-1", digest));
        benchmark::DoNotOptimize(HMACService::encryptWithKeyAndIV(body, kKeys));
        benchmark::DoNotOptimize(HMACService::decryptWithKeyAndIV(reply, kKeys));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignedRequestCrypto)->Arg(1024)->Arg(64 * 1024);

std::vector<unsigned char> rawCipher(const std::vector<unsigned char>& input, bool encrypt) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr,
                      reinterpret_cast<const unsigned char*>(kKeyBytes.data()),
                      reinterpret_cast<const unsigned char*>(kIVBytes.data()), encrypt ? 1 : 0);
    std::vector<unsigned char> output(input.size() + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    int finalWritten = 0;
    EVP_CipherUpdate(context, output.data(), &written, input.data(),
                     static_cast<int>(input.size()));
    EVP_CipherFinal_ex(context, output.data() + written, &finalWritten);
    EVP_CIPHER_CTX_free(context);
    output.resize(static_cast<std::size_t>(written + finalWritten));
    return output;
}

void BM_RawCipherAndDigestBaseline(benchmark::State& state) {
    const std::string text = xmlBody(static_cast<std::size_t>(state.range(0)));
    const std::vector<unsigned char> body(text.begin(), text.end());
    const std::vector<unsigned char> reply = rawCipher(body, true);
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
        benchmark::DoNotOptimize(rawCipher(body, true));
        benchmark::DoNotOptimize(rawCipher(reply, false));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawCipherAndDigestBaseline)->Arg(1024)->Arg(64 * 1024);

}  // namespace
}  // namespace corvane
