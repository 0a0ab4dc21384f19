// Configuration profile files as the store installs them, plain and signed: the bytes as they
// come, and the same bytes as the content of CMS signed data by a key made at start (the store
// takes a signature by any key). A file the store refuses leaves its record as it was; one it
// installs is removed again.
#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/paths/Paths.h"
#include "platform/profiles/ProfileStore.h"

namespace {

using namespace corvane;

struct Signer {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

const Signer& signer() {
    static const Signer made = [] {
        Signer signer{EVP_EC_gen("P-256"), X509_new()};
        fuzz::require(signer.key != nullptr && signer.certificate != nullptr, "a key is made");
        X509* certificate = signer.certificate;
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
        X509_set_pubkey(certificate, signer.key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fuzz signer"), -1, -1,
                                   0);
        X509_set_issuer_name(certificate, name);
        fuzz::require(X509_sign(certificate, signer.key, EVP_sha256()) > 0, "the key signs");
        return signer;
    }();
    return made;
}

// `content` inside DER CMS signed data; empty when OpenSSL cannot sign it.
std::string signedForm(std::string_view content) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(content.data(), static_cast<int>(content.size())), &BIO_free);
    const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(signer().certificate, signer().key, nullptr, in.get(), CMS_BINARY),
        &CMS_ContentInfo_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!cms || i2d_CMS_bio(out.get(), cms.get()) != 1) {
        return {};
    }
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(out.get(), &bytes);
    return std::string(bytes, static_cast<std::size_t>(length));
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void install(std::string_view bytes) {
    const auto folder = paths::rootFolder();
    const auto record = folder / "profiledata.plist";
    const auto file = folder / "in.mobileconfig";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    profiles::ProfileStore store(record);
    const std::string before = fileBytes(record);
    const auto installed = store.install(file);
    if (!installed.ok()) {
        fuzz::require(fileBytes(record) == before, "a refused profile leaves the record as it was");
        return;
    }
    (void)store.remove(installed.value().identifier);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::prepare();
    (void)signer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = fuzz::textOf(data, size);
    const auto repeated = fuzz::expandRepetition(bytes);
    if (repeated) {
        bytes = *repeated;
    }
    install(bytes);
    install(signedForm(bytes));
    return 0;
}
