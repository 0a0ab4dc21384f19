#include "platform/profiles/ProfileStore.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509_vfy.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/ErrnoText.h"
#include "platform/base/FolderLock.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/base/WriteAll.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "platform/profiles/ProfileLimits.h"

namespace corvane::profiles {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProfilesKey = "_computerlevel";
constexpr std::string_view kLinePrefix = "_computerlevel[";

// The profile's own attributes and the record's names for them, in the order "show -all" lists
// them after the identifier and the date.
struct Attribute {
    const char* profileKey;
    const char* recordKey;
    std::string InstalledProfile::*field;
    const char* listingName;
};
constexpr Attribute kAttributes[] = {
    {"PayloadDisplayName", "ProfileDisplayName", &InstalledProfile::displayName, "name"},
    {"PayloadOrganization", "ProfileOrganization", &InstalledProfile::organization, "organization"},
    {"PayloadDescription", "ProfileDescription", &InstalledProfile::description, "description"},
    {"PayloadUUID", "ProfileUUID", &InstalledProfile::uuid, "profileUUID"},
};
// The keys of a payload kept beside its content rather than in it.
constexpr const char* kPayloadKeys[] = {"PayloadType", "PayloadIdentifier", "PayloadUUID",
                                        "PayloadDisplayName"};

Error failure(Failure kind, std::string description) {
    return Error{kErrorDomain, static_cast<int>(kind), std::move(description)};
}

Error ioFailure(const fs::path& path, int code) {
    return failure(Failure::io, path.string() + ": " + errnoText(code));
}

const std::string* textAt(const PlistDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.getIf<PlistValue::Text>();
}

// Reads up to `limit` bytes of an open file; none when there are more or a read fails (errno
// tells which: EFBIG or the read's).
std::optional<std::string> readBounded(int fd, std::size_t limit) {
    std::string content;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return content;
        }
        if (content.size() + static_cast<std::size_t>(got) > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// ---- Profile files ----

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// The content of CMS SignedData in DER once its signature is checked against it; none when
// `bytes` is no CMS structure at all.
std::optional<Result<std::string>> signedContent(std::string_view bytes) {
    const std::unique_ptr<BIO, BioFree> in(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    const std::unique_ptr<CMS_ContentInfo, CmsFree> cms(in ? d2i_CMS_bio(in.get(), nullptr)
                                                           : nullptr);
    if (!cms) {
        ERR_clear_error();
        return std::nullopt;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        return Result<std::string>(
            failure(Failure::notAProfile, "The profile is CMS data but not signed data"));
    }
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (content == nullptr || *content == nullptr) {
        return Result<std::string>(
            failure(Failure::notAProfile, "The signed profile does not carry its content"));
    }
    // The signer is taken from the signed data itself and not checked against trusted roots:
    // what is checked is that the content is the one that was signed.
    const std::unique_ptr<X509_STORE, StoreFree> roots(X509_STORE_new());
    const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!roots || !out) {
        return Result<std::string>(failure(Failure::io, "Out of memory checking the signature"));
    }
    const int verified = CMS_verify(cms.get(), nullptr, roots.get(), nullptr, out.get(),
                                    CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
    ERR_clear_error();
    if (verified != 1) {
        return Result<std::string>(
            failure(Failure::badSignature, "The profile's signature does not match its content"));
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return Result<std::string>(std::string(data, static_cast<std::size_t>(length)));
}

// The profile's top-level dictionary from the bytes of a profile file.
Result<PlistDictionary> decodeProfile(std::string_view bytes) {
    std::string unwrapped;
    // DER starts with a SEQUENCE; neither property-list form can.
    if (!bytes.empty() && static_cast<unsigned char>(bytes.front()) == 0x30) {
        auto content = signedContent(bytes);
        if (!content) {
            return failure(Failure::notAProfile,
                           "The file is neither a property list nor signed data");
        }
        if (!content->ok()) {
            return content->error();
        }
        unwrapped = std::move(*content).value();
        bytes = unwrapped;
    }
    auto parsed = parsePlist(bytes);
    if (!parsed) {
        return failure(Failure::notAProfile,
                       "The profile is not a property list: " + parsed.error().description);
    }
    auto* dictionary = parsed.value().getIf<PlistDictionary>();
    if (dictionary == nullptr) {
        return failure(Failure::notAProfile, "The profile is not a dictionary");
    }
    const std::string* identifier = textAt(*dictionary, "PayloadIdentifier");
    if (identifier == nullptr || identifier->empty()) {
        return failure(Failure::notAProfile, "The profile has no \"PayloadIdentifier\"");
    }
    for (const unsigned char c : *identifier) {
        if (c < 0x20 || c == 0x7F) {
            return failure(Failure::notAProfile,
                           "The profile's \"PayloadIdentifier\" holds a control character");
        }
    }
    return std::move(*dictionary);
}

Result<PlistDictionary> readProfileFile(const fs::path& file) {
    // Not blocking: a FIFO in the file's place must not stall the caller.
    const OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int code = errno;
        return failure(Failure::notAProfile,
                       "Cannot read the profile " + file.string() + ": " + errnoText(code));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return failure(Failure::notAProfile, "The profile " + file.string() + " is not a file");
    }
    const auto bytes = readBounded(fd.get(), kMaxProfileBytes);
    if (!bytes) {
        const int code = errno;
        return failure(Failure::notAProfile,
                       code == EFBIG
                           ? "The profile " + file.string() + " is larger than " +
                                 std::to_string(kMaxProfileBytes) + " bytes"
                           : "Cannot read the profile " + file.string() + ": " + errnoText(code));
    }
    return decodeProfile(*bytes);
}

// The record's entry for a profile installed at `installDate`.
PlistDictionary recordEntry(const PlistDictionary& profile, const std::string& installDate) {
    PlistDictionary entry;
    entry["ProfileIdentifier"] = *textAt(profile, "PayloadIdentifier");
    for (const Attribute& attribute : kAttributes) {
        if (const std::string* text = textAt(profile, attribute.profileKey)) {
            entry[attribute.recordKey] = *text;
        }
    }
    entry["ProfileInstallDate"] = installDate;
    static const PlistArray kNoPayloads;
    PlistArray items;
    const auto payloads = profile.find("PayloadContent");
    const auto* list = payloads == profile.end() ? nullptr : payloads->second.getIf<PlistArray>();
    for (const PlistValue& payload : list != nullptr ? *list : kNoPayloads) {
        const auto* fields = payload.getIf<PlistDictionary>();
        if (fields == nullptr) {
            continue;
        }
        PlistDictionary item;
        PlistDictionary content;
        for (const auto& [key, value] : *fields) {
            bool kept = false;
            for (const char* payloadKey : kPayloadKeys) {
                kept = kept || key == payloadKey;
            }
            (kept ? item : content)[key] = value;
        }
        item["PayloadContent"] = std::move(content);
        items.push_back(std::move(item));
    }
    entry["ProfileItems"] = std::move(items);
    return entry;
}

std::string utcStamp(Clock::TimePoint when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

// ---- The record ----

// The record's folder, open and exclusively locked for the life of the object.
Result<std::unique_ptr<FolderLock>> lockRecordFolder(const fs::path& folder) {
    return FolderLock::take(folder, /*exclusive=*/true, kFolderMode, ioFailure);
}

// The record's top-level dictionary; empty when there is no record. A record that is not a
// regular file of this user's that only its owner may write, or not a dictionary whose profile
// list is a list of dictionaries, is refused.
Result<PlistDictionary> readRecord(const fs::path& record) {
    const OwnedDescriptor fd(
        ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ENOENT) {
            return PlistDictionary{};
        }
        if (code == ELOOP) {
            return failure(Failure::unsafeRecord,
                           "The profile record " + record.string() + " is a symbolic link");
        }
        return ioFailure(record, code);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return ioFailure(record, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(Failure::unsafeRecord,
                       "The profile record " + record.string() + " is not a regular file");
    }
    if (status.st_uid != ::geteuid()) {
        return failure(Failure::unsafeRecord, "The profile record " + record.string() +
                                                  " is not owned by user " +
                                                  std::to_string(::geteuid()));
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return failure(Failure::unsafeRecord,
                       "The profile record " + record.string() + " is writable by group or others");
    }
    // A record that others could read (as older versions left it) is made root's alone first.
    if ((status.st_mode & ALLPERMS) != kRecordMode && ::fchmod(fd.get(), kRecordMode) != 0) {
        return ioFailure(record, errno);
    }
    const auto bytes = readBounded(fd.get(), kMaxRecordBytes);
    if (!bytes) {
        return ioFailure(record, errno);
    }
    const Error damaged =
        failure(Failure::unsafeRecord, "The profile record " + record.string() + " is damaged");
    auto parsed = parsePlist(*bytes, record);
    auto* dictionary = parsed ? parsed.value().getIf<PlistDictionary>() : nullptr;
    if (dictionary == nullptr) {
        return damaged;
    }
    if (const auto profiles = dictionary->find(kProfilesKey); profiles != dictionary->end()) {
        const auto* list = profiles->second.getIf<PlistArray>();
        if (list == nullptr) {
            return damaged;
        }
        for (const PlistValue& entry : *list) {
            if (!entry.is<PlistDictionary>()) {
                return damaged;
            }
        }
    }
    return std::move(*dictionary);
}

PlistArray& profilesOf(PlistDictionary& record) {
    PlistValue& profiles = record[kProfilesKey];
    if (!profiles.is<PlistArray>()) {
        profiles = PlistArray{};
    }
    return *profiles.getIf<PlistArray>();
}

bool hasIdentifier(const PlistValue& entry, std::string_view identifier) {
    const std::string* text = textAt(*entry.getIf<PlistDictionary>(), "ProfileIdentifier");
    return text != nullptr && *text == identifier;
}

// Replaces the record with `content`: a fresh file beside it, synced and renamed over it. A
// record that readRecord would refuse (longer than it reads, or past the plist reader's bounds)
// is not written, and the old one stays.
Result<std::monostate> writeRecord(const fs::path& record, const FolderLock& folder,
                                   const PlistDictionary& content) {
    auto xml = toXmlPlist(PlistValue(content), kMaxRecordBytes);
    if (!xml) {
        return failure(Failure::notAProfile,
                       "The profile record would not read back: " + xml.error().description);
    }
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) {
        return failure(Failure::io, "No random bytes for a temporary file name");
    }
    std::string suffix;
    for (const unsigned char byte : random) {
        constexpr char kDigits[] = "0123456789abcdef";
        suffix += kDigits[byte >> 4];
        suffix += kDigits[byte & 0xF];
    }
    const fs::path temporary = record.string() + "." + suffix;
    const OwnedDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return ioFailure(temporary, errno);
    }
    const auto failed = [&](int code) {
        ::unlink(temporary.c_str());
        return ioFailure(record, code);
    };
    if (::fchmod(fd.get(), kRecordMode) != 0 || !writeAll(fd.get(), xml.value()) ||
        ::fsync(fd.get()) != 0) {
        return failed(errno);
    }
    if (::rename(temporary.c_str(), record.c_str()) != 0) {
        return failed(errno);
    }
    ::fsync(folder.fd());
    return std::monostate{};
}

InstalledProfile describe(const PlistDictionary& entry) {
    InstalledProfile profile;
    if (const std::string* identifier = textAt(entry, "ProfileIdentifier")) {
        profile.identifier = *identifier;
    }
    for (const Attribute& attribute : kAttributes) {
        if (const std::string* text = textAt(entry, attribute.recordKey)) {
            profile.*attribute.field = *text;
        }
    }
    if (const std::string* date = textAt(entry, "ProfileInstallDate")) {
        profile.installDate = *date;
    }
    return profile;
}

// A value on one line: every line break or other control character becomes a space.
std::string oneLine(std::string_view value) {
    std::string line(value);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return line;
}

std::string countLine(std::size_t count) {
    return count == 0
               ? "There are no configuration profiles installed\n"
               : "There are " + std::to_string(count) + " configuration profiles installed\n";
}

void addLine(std::string& out, std::size_t number, std::string_view name, std::string_view value) {
    out += std::string(kLinePrefix) + std::to_string(number) + "] attribute: " + std::string(name) +
           ": " + oneLine(value) + "\n";
}

}  // namespace

ProfileStore::ProfileStore(fs::path record, const Clock& clock)
    : record_(std::move(record)), clock_(clock) {}

fs::path ProfileStore::recordPath() const {
    return record_.empty() ? paths::resolve(kRecordPath) : record_;
}

Result<InstalledProfile> ProfileStore::install(const fs::path& profileFile) {
    auto profile = readProfileFile(profileFile);
    if (!profile) {
        return profile.error();
    }
    const fs::path record = recordPath();
    auto lock = lockRecordFolder(record.parent_path());
    if (!lock) {
        return lock.error();
    }
    auto content = readRecord(record);
    if (!content) {
        return content.error();
    }
    PlistDictionary entry = recordEntry(profile.value(), utcStamp(clock_.now()));
    const InstalledProfile installed = describe(entry);
    PlistArray& profiles = profilesOf(content.value());
    bool replaced = false;
    for (PlistValue& existing : profiles) {
        if (!replaced && hasIdentifier(existing, installed.identifier)) {
            existing = std::move(entry);
            replaced = true;
        }
    }
    if (!replaced) {
        profiles.push_back(std::move(entry));
    }
    if (auto written = writeRecord(record, *lock.value(), content.value()); !written) {
        return written.error();
    }
    return installed;
}

Result<std::monostate> ProfileStore::remove(std::string_view identifier) {
    const fs::path record = recordPath();
    const Error notInstalled = failure(
        Failure::notInstalled, "The profile \"" + std::string(identifier) + "\" is not installed");
    std::error_code ignored;
    if (!fs::exists(record.parent_path(), ignored)) {
        return notInstalled;
    }
    auto lock = lockRecordFolder(record.parent_path());
    if (!lock) {
        return lock.error();
    }
    auto content = readRecord(record);
    if (!content) {
        return content.error();
    }
    PlistArray& profiles = profilesOf(content.value());
    const auto removed = std::erase_if(
        profiles, [&](const PlistValue& entry) { return hasIdentifier(entry, identifier); });
    if (removed == 0) {
        return notInstalled;
    }
    return writeRecord(record, *lock.value(), content.value());
}

Result<std::vector<InstalledProfile>> ProfileStore::list() const {
    auto content = readRecord(recordPath());
    if (!content) {
        return content.error();
    }
    std::vector<InstalledProfile> installed;
    for (const PlistValue& entry : profilesOf(content.value())) {
        InstalledProfile profile = describe(*entry.getIf<PlistDictionary>());
        if (!profile.identifier.empty()) {
            installed.push_back(std::move(profile));
        }
    }
    return installed;
}

Result<std::string> ProfileStore::computerLevelListing() const {
    const auto installed = list();
    if (!installed) {
        return installed.error();
    }
    std::string out;
    std::size_t number = 0;
    for (const InstalledProfile& profile : installed.value()) {
        addLine(out, ++number, "profileIdentifier", profile.identifier);
    }
    return out + countLine(number);
}

Result<std::string> ProfileStore::showAllListing() const {
    const auto installed = list();
    if (!installed) {
        return installed.error();
    }
    std::string out;
    std::size_t number = 0;
    for (const InstalledProfile& profile : installed.value()) {
        ++number;
        if (!profile.displayName.empty()) {
            addLine(out, number, "name", profile.displayName);
        }
        addLine(out, number, "profileIdentifier", profile.identifier);
        addLine(out, number, "installationDate", profile.installDate);
        for (const Attribute& attribute : kAttributes) {
            if (attribute.field != &InstalledProfile::displayName &&
                !(profile.*attribute.field).empty()) {
                addLine(out, number, attribute.listingName, profile.*attribute.field);
            }
        }
    }
    return out + countLine(number);
}

}  // namespace corvane::profiles
