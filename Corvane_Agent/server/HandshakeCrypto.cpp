// The RSA side of the key handshake: the key pair, its public components, and the deciphering
// of the key and IV the server sends back.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/server/HMACService.h"

namespace corvane {

namespace {

struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;

struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

std::string takeOpenSSLError() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0) {
        return "unknown error";
    }
    char text[256];
    ERR_error_string_n(error, text, sizeof(text));
    return text;
}

Bignum keyNumber(const EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return Bignum(number);
}

// The public half of `privateKey`, as a key of its own.
EVP_PKEY* publicKeyOf(EVP_PKEY* privateKey) {
    unsigned char* der = nullptr;
    const int length = i2d_PublicKey(privateKey, &der);
    if (length <= 0) {
        return nullptr;
    }
    const unsigned char* cursor = der;
    EVP_PKEY* publicKey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, length);
    OPENSSL_free(der);
    return publicKey;
}

}  // namespace

RSAKey::RSAKey(evp_pkey_st* key) : key_(key, [](evp_pkey_st* owned) { EVP_PKEY_free(owned); }) {}

std::optional<RSAKeyPair> HMACService::generateAndStoreKeyPair() {
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Bignum exponent(BN_new());
    EVP_PKEY* generated = nullptr;
    if (!context || !exponent ||
        BN_set_word(exponent.get(), server_limits::kRSAPublicExponent) != 1 ||
        EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), server_limits::kRSAKeyBits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1 ||
        EVP_PKEY_generate(context.get(), &generated) != 1) {
        LOG_ERROR("Error generating private key: " + takeOpenSSLError());
        return std::nullopt;
    }
    RSAKey privateKey(generated);
    EVP_PKEY* publicKey = publicKeyOf(generated);
    if (publicKey == nullptr) {
        ERR_clear_error();
        LOG_ERROR("Invalid public key");
        return std::nullopt;
    }
    return RSAKeyPair{std::move(privateKey), RSAKey(publicKey)};
}

std::optional<PublicKeyComponents> HMACService::extractPublicKeyComponents(
    const RSAKey& publicKey) {
    const EVP_PKEY* key = publicKey.native();
    if (key == nullptr) {
        LOG_ERROR("SecKeyCopyAttributes had an error");
        return std::nullopt;
    }
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || keyNumber(key, OSSL_PKEY_PARAM_RSA_D)) {
        return std::nullopt;  // not an RSA public key
    }
    const Bignum modulus = keyNumber(key, OSSL_PKEY_PARAM_RSA_N);
    const Bignum exponent = keyNumber(key, OSSL_PKEY_PARAM_RSA_E);
    if (!modulus || !exponent) {
        LOG_ERROR("SecKeyCopyAttributes had an error");
        return std::nullopt;
    }
    const int bits = EVP_PKEY_get_bits(key);
    if (bits <= 0 || BN_num_bytes(modulus.get()) > bits / 8) {
        LOG_ERROR("Can not convert to Int keySize");
        return std::nullopt;
    }
    std::vector<unsigned char> modulusBytes(static_cast<std::size_t>(bits / 8));
    BN_bn2binpad(modulus.get(), modulusBytes.data(), static_cast<int>(modulusBytes.size()));
    std::vector<unsigned char> exponentBytes(
        static_cast<std::size_t>(BN_num_bytes(exponent.get())));
    BN_bn2bin(exponent.get(), exponentBytes.data());
    return PublicKeyComponents{base64Encode(modulusBytes), base64Encode(exponentBytes)};
}

std::optional<std::string> HMACService::decryptStringWithPrivateKey(std::string_view text,
                                                                    const RSAKey& privateKey) {
    const auto cipherText = base64Decode(text);
    if (!cipherText) {
        return std::nullopt;
    }
    if (!privateKey) {
        LOG_ERROR("Invalid key");
        return std::nullopt;
    }
    KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey.native(), nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md_name(context.get(), "SHA256", nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(context.get(), "SHA256", nullptr) != 1) {
        ERR_clear_error();
        LOG_ERROR("Error: Algorithm not supported for decryption");
        return std::nullopt;
    }
    std::size_t length = 0;
    std::vector<unsigned char> plain;
    if (EVP_PKEY_decrypt(context.get(), nullptr, &length, cipherText->data(), cipherText->size()) ==
        1) {
        plain.resize(length);
        if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, cipherText->data(),
                             cipherText->size()) == 1) {
            plain.resize(length);
            return base64Encode(plain);
        }
    }
    LOG_ERROR("Decryption failed: " + takeOpenSSLError());
    return std::nullopt;
}

}  // namespace corvane
