#include "platform/keychain/IdentityList.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "platform/keychain/KeychainLimits.h"

namespace corvane::keychain {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) > kMaxIdentityFileBytes || error) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

std::string toPem(X509* certificate) {
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string toPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string commonName(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return {};
    }
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

std::optional<std::chrono::system_clock::time_point> notAfter(X509* certificate) {
    struct tm moment = {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &moment) != 1) {
        return std::nullopt;
    }
    return std::chrono::system_clock::from_time_t(timegm(&moment));
}

std::vector<std::pair<std::string, std::string>> extensionsOf(X509* certificate) {
    std::vector<std::pair<std::string, std::string>> extensions;
    for (int index = 0; index < X509_get_ext_count(certificate); ++index) {
        X509_EXTENSION* extension = X509_get_ext(certificate, index);
        std::array<char, 128> oid{};
        OBJ_obj2txt(oid.data(), static_cast<int>(oid.size()), X509_EXTENSION_get_object(extension),
                    1);
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
        extensions.emplace_back(
            oid.data(), std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                    static_cast<std::size_t>(ASN1_STRING_length(value))));
    }
    return extensions;
}

// The first certificate and the first private key of the text, when the key belongs to it.
std::optional<Identity> identityOf(const std::string& text) {
    std::unique_ptr<BIO, BioFree> certificateIn(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    std::unique_ptr<X509, X509Free> certificate(
        PEM_read_bio_X509(certificateIn.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<BIO, BioFree> keyIn(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // An empty passphrase callback: an encrypted key is refused, never prompted for.
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(
        keyIn.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) {
        return std::nullopt;
    }
    Identity identity;
    identity.subjectSummary = commonName(certificate.get());
    identity.expires = notAfter(certificate.get());
    identity.extensions = extensionsOf(certificate.get());
    identity.certificatePem = toPem(certificate.get());
    identity.privateKeyPem = toPem(key.get());
    return identity;
}

}  // namespace

IdentitySearch copyAllIdentities(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        files.push_back(entry->path());
    }
    if (error) {
        if (error == std::errc::no_such_file_or_directory) {
            return {kStatusItemNotFound, {}};
        }
        return {error.value(), {}};
    }
    std::sort(files.begin(), files.end());
    IdentitySearch search;
    for (const auto& file : files) {
        const auto text = readSmallFile(file);
        if (!text) {
            continue;
        }
        if (auto identity = identityOf(*text)) {
            identity->fileName = file.filename().string();
            search.identities.push_back(std::move(*identity));
        }
    }
    if (search.identities.empty()) {
        search.status = kStatusItemNotFound;
    }
    return search;
}

}  // namespace corvane::keychain
