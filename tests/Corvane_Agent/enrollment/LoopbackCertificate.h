#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvane::testing {

// A self-signed certificate for 127.0.0.1, made once with the openssl tool.
struct LoopbackCertificate {
    std::filesystem::path folder;
    std::filesystem::path certificate;
    std::filesystem::path key;
    ~LoopbackCertificate() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

inline const LoopbackCertificate& loopbackCertificate() {
    static const LoopbackCertificate made = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "corvane-loopback-cert-XXXXXX").string();
        LoopbackCertificate c{::mkdtemp(folder.data()), {}, {}};
        c.certificate = c.folder / "cert.pem";
        c.key = c.folder / "key.pem";
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            c.key.string() + "' -out '" + c.certificate.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return c;
    }();
    return made;
}

}  // namespace corvane::testing
