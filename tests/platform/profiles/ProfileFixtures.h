#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/profiles/ProfileStore.h"

extern char** environ;

// Profile files for tests: an XML profile made from a few fields, and the same signed with a
// certificate that the openssl tool makes in the test's own folder (no key is kept in the tree).
namespace corvane::testing {

inline std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A profile `identifier` named `displayName`; with a `serverURL`, it carries a management payload
// with that "ServerURL".
inline std::string profileXml(const std::string& identifier, const std::string& displayName,
                              const std::string& serverURL = "") {
    std::string payloads;
    if (!serverURL.empty()) {
        payloads =
            "<dict><key>PayloadType</key><string>com.brimlow.mdm</string>"
            "<key>PayloadIdentifier</key><string>" +
            xmlEscaped(identifier) +
            ".mdm</string>"
            "<key>ServerURL</key><string>" +
            xmlEscaped(serverURL) + "</string></dict>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>PayloadIdentifier</key><string>" +
           xmlEscaped(identifier) +
           "</string>"
           "<key>PayloadDisplayName</key><string>" +
           xmlEscaped(displayName) +
           "</string>"
           "<key>PayloadType</key><string>Configuration</string>"
           "<key>PayloadContent</key><array>" +
           payloads + "</array></dict></plist>\n";
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the profile to `file` and returns the path.
inline std::filesystem::path writeProfile(const std::filesystem::path& file,
                                          const std::string& identifier,
                                          const std::string& displayName,
                                          const std::string& serverURL = "") {
    writeBytes(file, profileXml(identifier, displayName, serverURL));
    return file;
}

// Runs the openssl tool from PATH with `arguments`, its chatter dropped; true when it ends with
// status 0.
inline bool runOpensslTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `profile` signed as DER CMS SignedData with the content inside, by a self-signed RSA
// certificate made once in `folder`; the signed file's path, or empty when openssl failed.
inline std::filesystem::path signProfile(const std::filesystem::path& folder,
                                         const std::filesystem::path& profile) {
    const auto key = folder / "signer-key.pem";
    const auto certificate = folder / "signer.pem";
    if (!std::filesystem::exists(certificate) &&
        !runOpensslTool({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(),
                         "-out", certificate.string(), "-subj", "/CN=Profile Test Signer", "-days",
                         "2"})) {
        return {};
    }
    const auto signedFile = folder / (profile.stem().string() + ".signed.mobileconfig");
    if (!runOpensslTool({"cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-in",
                         profile.string(), "-signer", certificate.string(), "-inkey", key.string(),
                         "-out", signedFile.string()})) {
        return {};
    }
    return signedFile;
}

// A throw-away folder, removed with its content when the object ends; unlike TempRoot it leaves
// the root folder as it is.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-profiles-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Installs a profile made from the fields into `store` through a file in `folder`.
inline Result<profiles::InstalledProfile> installProfile(profiles::ProfileStore& store,
                                                         const std::filesystem::path& folder,
                                                         const std::string& identifier,
                                                         const std::string& displayName,
                                                         const std::string& serverURL = "") {
    return store.install(
        writeProfile(folder / (identifier + ".mobileconfig"), identifier, displayName, serverURL));
}

}  // namespace corvane::testing
