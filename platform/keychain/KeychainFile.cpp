#include "platform/keychain/KeychainFile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/FolderLock.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/base/WriteAll.h"
#include "platform/keychain/KeychainLimits.h"

namespace corvane::keychain {

namespace {

namespace fs = std::filesystem;

// File layout: the magic, then items until the end, each: account and service (a 32-bit
// little-endian length and the bytes), the nonce, the enciphered value (length and bytes) and the
// tag.
constexpr std::string_view kMagic = "CVKEYCH1";

using Key = std::array<unsigned char, kKeyBytes>;

struct Item {
    std::string account;
    std::string service;
    std::string nonce;
    std::string cipherText;
    std::string tag;
};

Error failure(Failure kind, std::string description) {
    return Error{kErrorDomain, static_cast<int>(kind), std::move(description)};
}

Error ioFailure(const fs::path& path, int code) {
    return failure(Failure::io, path.string() + ": " + std::strerror(code));
}

// Closes the descriptor when it goes out of scope.
// The whole content of an open file; false on a read error.
bool readAll(int fd, std::string& content) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// The folder of `file`, open and locked for the life of the object.
Result<std::unique_ptr<FolderLock>> lockFolderOf(const fs::path& file, bool exclusive) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    return FolderLock::take(folder, exclusive, kFolderMode, ioFailure);
}

void putLength(std::string& out, std::size_t length) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
}

void putField(std::string& out, std::string_view field) {
    putLength(out, field.size());
    out.append(field);
}

class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool atEnd() const { return bytes_.empty(); }
    bool take(std::size_t count, std::string& out) {
        if (bytes_.size() < count) {
            return false;
        }
        out.assign(bytes_.substr(0, count));
        bytes_.remove_prefix(count);
        return true;
    }
    bool field(std::string& out) {
        std::string length;
        if (!take(4, length)) {
            return false;
        }
        std::size_t count = 0;
        for (int at = 3; at >= 0; --at) {
            count = (count << 8) | static_cast<unsigned char>(length[static_cast<std::size_t>(at)]);
        }
        return count <= kMaxFieldBytes && take(count, out);
    }

  private:
    std::string_view bytes_;
};

std::string serialize(const std::vector<Item>& items) {
    std::string out(kMagic);
    for (const Item& item : items) {
        putField(out, item.account);
        putField(out, item.service);
        out.append(item.nonce);
        putField(out, item.cipherText);
        out.append(item.tag);
    }
    return out;
}

// The items of the keychain at `file`; none when it does not exist.
Result<std::vector<Item>> readItems(const fs::path& file) {
    const OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return std::vector<Item>{};
        }
        if (errno == ELOOP) {
            return failure(Failure::notAKeychain, file.string() + " is a symbolic link");
        }
        return ioFailure(file, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return ioFailure(file, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(Failure::notAKeychain, file.string() + " is not a keychain file");
    }
    std::string content;
    if (!readAll(fd.get(), content)) {
        return ioFailure(file, errno);
    }
    std::vector<Item> items;
    if (content.empty()) {
        return items;
    }
    const Error damaged =
        failure(Failure::notAKeychain, file.string() + " is not a keychain file, or is damaged");
    if (content.compare(0, kMagic.size(), kMagic) != 0) {
        return damaged;
    }
    Reader reader(std::string_view(content).substr(kMagic.size()));
    while (!reader.atEnd()) {
        Item item;
        if (!reader.field(item.account) || !reader.field(item.service) ||
            !reader.take(kNonceBytes, item.nonce) || !reader.field(item.cipherText) ||
            !reader.take(kTagBytes, item.tag)) {
            return damaged;
        }
        items.push_back(std::move(item));
    }
    return items;
}

Result<std::monostate> writeItems(const fs::path& file, const FolderLock& folder,
                                  const std::vector<Item>& items) {
    std::string temporary = file.string() + ".XXXXXX";
    const OwnedDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        const int code = errno;
        return ioFailure(file.parent_path(), code);
    }
    const auto failed = [&](int code) {
        ::unlink(temporary.c_str());
        return ioFailure(file, code);
    };
    if (::fchmod(fd.get(), kFileMode) != 0 || !writeAll(fd.get(), serialize(items)) ||
        ::fsync(fd.get()) != 0) {
        return failed(errno);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        return failed(errno);
    }
    ::fsync(folder.fd());
    return std::monostate{};
}

// Reads the key; a key file that is not a 0600 regular file of this user's, of the right size,
// is refused.
Result<Key> readKey(const fs::path& keyFile) {
    const OwnedDescriptor fd(::open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int code = errno;
        return failure(Failure::key, "The keychain key " + keyFile.string() +
                                         " is not usable: " + std::strerror(code));
    }
    struct stat status {};
    std::string content;
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 077) != 0 ||
        !readAll(fd.get(), content) || content.size() != kKeyBytes) {
        return failure(Failure::key, "The keychain key " + keyFile.string() +
                                         " is not usable: not a private key file of this user");
    }
    Key key{};
    std::memcpy(key.data(), content.data(), key.size());
    return key;
}

// Reads the key, making it first when there is none. Two makers at once agree: the first file
// linked into place wins.
Result<Key> readOrMakeKey(const fs::path& keyFile) {
    if (::access(keyFile.c_str(), F_OK) == 0 || errno != ENOENT) {
        return readKey(keyFile);
    }
    if (auto made = makeFolders(keyFile.parent_path(), kFolderMode, ioFailure); !made) {
        return made.error();
    }
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        return failure(Failure::key, "No random bytes for the keychain key");
    }
    std::string temporary = keyFile.string() + ".XXXXXX";
    const OwnedDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        const int code = errno;
        return ioFailure(keyFile.parent_path(), code);
    }
    const bool written =
        ::fchmod(fd.get(), kFileMode) == 0 &&
        writeAll(fd.get(),
                 std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) &&
        ::fsync(fd.get()) == 0;
    const int linked = written ? ::link(temporary.c_str(), keyFile.c_str()) : -1;
    const int code = errno;
    ::unlink(temporary.c_str());
    if (!written || (linked != 0 && code != EEXIST)) {
        return ioFailure(keyFile, code);
    }
    return readKey(keyFile);
}

std::string associatedData(const Item& item) {
    std::string data(kMagic);
    putField(data, item.account);
    putField(data, item.service);
    return data;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

bool encipher(const Key& key, Item& item, std::string_view password) {
    item.nonce.assign(kNonceBytes, '\0');
    item.tag.assign(kTagBytes, '\0');
    item.cipherText.assign(password.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(item.nonce.data());
    if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) {
        return false;
    }
    const CipherContext context(EVP_CIPHER_CTX_new());
    const std::string aad = associatedData(item);
    int length = 0;
    return context &&
           EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
           EVP_EncryptUpdate(context.get(), nullptr, &length,
                             reinterpret_cast<const unsigned char*>(aad.data()),
                             static_cast<int>(aad.size())) == 1 &&
           EVP_EncryptUpdate(context.get(),
                             reinterpret_cast<unsigned char*>(item.cipherText.data()), &length,
                             reinterpret_cast<const unsigned char*>(password.data()),
                             static_cast<int>(password.size())) == 1 &&
           EVP_EncryptFinal_ex(context.get(), nullptr, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                               item.tag.data()) == 1;
}

std::optional<std::string> decipher(const Key& key, const Item& item) {
    std::string plain(item.cipherText.size(), '\0');
    std::string tag = item.tag;
    const CipherContext context(EVP_CIPHER_CTX_new());
    const std::string aad = associatedData(item);
    int length = 0;
    unsigned char finalBlock[16];
    const bool ok =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                           reinterpret_cast<const unsigned char*>(item.nonce.data())) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                          reinterpret_cast<const unsigned char*>(item.cipherText.data()),
                          static_cast<int>(item.cipherText.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), finalBlock, &length) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return plain;
}

bool matches(const Item& item, const ItemQuery& query) {
    return (!query.account || *query.account == item.account) &&
           (!query.service || *query.service == item.service);
}

Error itemNotFound() {
    return failure(Failure::itemNotFound, "The specified item could not be found in the keychain.");
}

}  // namespace

KeychainFile::KeychainFile(fs::path file, fs::path keyFile)
    : file_(std::move(file)), keyFile_(std::move(keyFile)) {}

Result<std::monostate> KeychainFile::addGenericPassword(const std::string& account,
                                                        const std::string& service,
                                                        const std::string& password,
                                                        bool updateExisting) {
    if (account.size() > kMaxFieldBytes || service.size() > kMaxFieldBytes ||
        password.size() > kMaxFieldBytes) {
        return failure(Failure::io, "The item is too large for the keychain");
    }
    auto lock = lockFolderOf(file_, /*exclusive=*/true);
    if (!lock) {
        return lock.error();
    }
    auto items = readItems(file_);
    if (!items) {
        return items.error();
    }
    auto key = readOrMakeKey(keyFile_);
    if (!key) {
        return key.error();
    }
    Item* existing = nullptr;
    for (Item& item : items.value()) {
        if (item.account == account && item.service == service) {
            existing = &item;
            break;
        }
    }
    if (existing != nullptr && !updateExisting) {
        return failure(Failure::duplicateItem,
                       "The specified item already exists in the keychain.");
    }
    if (existing == nullptr) {
        items.value().push_back(Item{account, service, {}, {}, {}});
        existing = &items.value().back();
    }
    if (!encipher(key.value(), *existing, password)) {
        return failure(Failure::decipher, "The value could not be enciphered");
    }
    return writeItems(file_, *lock.value(), items.value());
}

Result<std::string> KeychainFile::findGenericPassword(const ItemQuery& query) const {
    std::error_code ignored;
    if (!fs::exists(file_.parent_path(), ignored)) {
        return itemNotFound();
    }
    auto lock = lockFolderOf(file_, /*exclusive=*/false);
    if (!lock) {
        return lock.error();
    }
    auto items = readItems(file_);
    if (!items) {
        return items.error();
    }
    for (const Item& item : items.value()) {
        if (!matches(item, query)) {
            continue;
        }
        auto key = readKey(keyFile_);
        if (!key) {
            return key.error();
        }
        auto plain = decipher(key.value(), item);
        if (!plain) {
            return failure(Failure::decipher,
                           "The item's value could not be deciphered with the keychain key");
        }
        return *plain;
    }
    return itemNotFound();
}

Result<std::monostate> KeychainFile::deleteGenericPassword(const ItemQuery& query) {
    std::error_code ignored;
    if (!fs::exists(file_.parent_path(), ignored)) {
        return itemNotFound();
    }
    auto lock = lockFolderOf(file_, /*exclusive=*/true);
    if (!lock) {
        return lock.error();
    }
    auto items = readItems(file_);
    if (!items) {
        return items.error();
    }
    auto& list = items.value();
    for (auto item = list.begin(); item != list.end(); ++item) {
        if (matches(*item, query)) {
            list.erase(item);
            return writeItems(file_, *lock.value(), list);
        }
    }
    return itemNotFound();
}

}  // namespace corvane::keychain
