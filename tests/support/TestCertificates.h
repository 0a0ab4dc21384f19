#pragma once

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// Certificates with their keys made by the test itself (EC P-256): subject CN, a chosen expiry, an
// optional extension of the test's OID holding raw text, and an optional issuer (self-signed
// without one).
namespace corvane::testing {

struct TestCertificate {
    std::string certificatePem;
    std::string keyPem;
    // Both, as one identity file holds them.
    std::string identityPem() const { return certificatePem + keyPem; }
};

struct TestCertificateFields {
    std::string commonName = {};
    std::chrono::system_clock::time_point notAfter = {};
    // The extension's OID and its content octets, taken as they stand.
    std::optional<std::pair<std::string, std::string>> extension = {};
    const TestCertificate* issuer = nullptr;
    bool isAuthority = false;
    // A subjectAltName such as "IP:127.0.0.1".
    std::string altName = {};
};

inline TestCertificate makeTestCertificate(const TestCertificateFields& fields) {
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
        void operator()(X509* certificate) const { X509_free(certificate); }
        void operator()(BIO* bio) const { BIO_free(bio); }
        void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
        void operator()(ASN1_OCTET_STRING* octets) const { ASN1_OCTET_STRING_free(octets); }
        void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
    };
    static long serial = 1;
    std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, Free> certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600L * 24 * 365);
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()),
                  std::chrono::system_clock::to_time_t(fields.notAfter));
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(fields.commonName.c_str()),
                               -1, -1, 0);
    X509_set_pubkey(certificate.get(), key.get());

    std::unique_ptr<X509, Free> issuerCertificate;
    std::unique_ptr<EVP_PKEY, Free> issuerKey;
    if (fields.issuer != nullptr) {
        std::unique_ptr<BIO, Free> in(BIO_new_mem_buf(fields.issuer->certificatePem.data(), -1));
        issuerCertificate.reset(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        std::unique_ptr<BIO, Free> keyIn(BIO_new_mem_buf(fields.issuer->keyPem.data(), -1));
        issuerKey.reset(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate.get()));
    } else {
        X509_set_issuer_name(certificate.get(), name);
    }
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuerCertificate ? issuerCertificate.get() : certificate.get(),
                   certificate.get(), nullptr, nullptr, 0);
    const auto addExtension = [&](int nid, const std::string& value) {
        std::unique_ptr<X509_EXTENSION, Free> extension(
            X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
        X509_add_ext(certificate.get(), extension.get(), -1);
    };
    addExtension(NID_basic_constraints, fields.isAuthority ? "critical,CA:TRUE" : "CA:FALSE");
    addExtension(NID_subject_key_identifier, "hash");
    if (fields.issuer != nullptr) {
        addExtension(NID_authority_key_identifier, "keyid");
    }
    if (!fields.altName.empty()) {
        addExtension(NID_subject_alt_name, fields.altName);
    }
    if (fields.extension) {
        std::unique_ptr<ASN1_OBJECT, Free> oid(OBJ_txt2obj(fields.extension->first.c_str(), 1));
        std::unique_ptr<ASN1_OCTET_STRING, Free> octets(ASN1_OCTET_STRING_new());
        ASN1_OCTET_STRING_set(
            octets.get(), reinterpret_cast<const unsigned char*>(fields.extension->second.data()),
            static_cast<int>(fields.extension->second.size()));
        std::unique_ptr<X509_EXTENSION, Free> extension(
            X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, octets.get()));
        X509_add_ext(certificate.get(), extension.get(), -1);
    }
    X509_sign(certificate.get(), issuerKey ? issuerKey.get() : key.get(), EVP_sha256());

    const auto pem = [](auto write) {
        std::unique_ptr<BIO, Free> out(BIO_new(BIO_s_mem()));
        write(out.get());
        char* data = nullptr;
        const long length = BIO_get_mem_data(out.get(), &data);
        return std::string(data, static_cast<std::size_t>(length));
    };
    TestCertificate made;
    made.certificatePem = pem([&](BIO* out) { PEM_write_bio_X509(out, certificate.get()); });
    made.keyPem = pem([&](BIO* out) {
        PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return made;
}

}  // namespace corvane::testing
