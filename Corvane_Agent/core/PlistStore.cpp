#include "Corvane_Agent/core/PlistStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "Corvane_Agent/core/LenientDecoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SecretRedaction.h"
#include "platform/base/ErrnoText.h"
#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"

namespace corvane {
namespace {

constexpr std::string_view kBundleResourcesFolder =
    "/Applications/Corvane Agent.app/Contents/Resources";
constexpr std::string_view kWorkingFolder = "/Applications/Corvane Agent.app/Contents/MacOS";
constexpr std::string_view kStoreName = "PlistStore";
constexpr std::string_view kLogTag = "[PlistStore]";

std::filesystem::path templatePath(const std::string& plistName) {
    return paths::resolve(kBundleResourcesFolder) / (plistName + ".plist");
}

// One mutex per working file, shared by every PlistStore of the process; never freed.
std::mutex& fileMutex(const std::filesystem::path& workingPath) {
    static std::mutex mapMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;  // guarded by mapMutex
    std::lock_guard lock(mapMutex);
    auto& slot = mutexes[workingPath.string()];
    if (!slot) {
        slot = std::make_unique<std::mutex>();
    }
    return *slot;
}

// A lock on the working file of `plistName`; holds nothing when the name has no working path.
std::unique_lock<std::mutex> lockFile(const PlistStore& store, const std::string& plistName) {
    const auto path = store.plistPath(plistName);
    if (!path) {
        return {};
    }
    return std::unique_lock(fileMutex(*path));
}

// Copies `from` to `to` through a temporary file in the target folder, so that `to` appears whole
// or not at all. Returns the failure's description, or nothing on success.
std::optional<std::string> copyFileAtomically(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        return "The file \"" + from.filename().string() + "\" couldn't be opened.";
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return "The file \"" + from.filename().string() + "\" couldn't be read.";
    }
    std::string temporary = to.string() + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return errnoText(errno);
    }
    int failure = 0;
    std::size_t written = 0;
    while (failure == 0 && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno != EINTR) {
            failure = errno;
        } else if (n > 0) {
            written += static_cast<std::size_t>(n);
        }
    }
    if (failure == 0 && fchmod(fd, defaults::kPlistFileMode) != 0) {
        failure = errno;
    }
    if (failure == 0 && fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && std::rename(temporary.c_str(), to.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return errnoText(failure);
    }
    return std::nullopt;
}

std::string typeName(const PlistValue& value) {
    static constexpr std::string_view kNames[] = {"String", "Int",  "Double", "Bool",
                                                  "Date",   "Data", "Array",  "Dictionary"};
    return std::string(kNames[value.storage().index()]);
}

std::string dateDescription(PlistDate date) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day ymd{day};
    const hh_mm_ss time{seconds - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d +0000",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

void describe(const PlistValue& value, bool nested, std::string& out) {
    if (const auto* text = value.getIf<PlistValue::Text>()) {
        out += nested ? "\"" + *text + "\"" : *text;
    } else if (const auto* number = value.getIf<PlistValue::Integer>()) {
        out += std::to_string(*number);
    } else if (const auto* real = value.getIf<PlistValue::Real>()) {
        out += shortestDecimalText(*real);
    } else if (const auto* flag = value.getIf<PlistValue::Boolean>()) {
        out += *flag ? "true" : "false";
    } else if (const auto* date = value.getIf<PlistValue::Date>()) {
        out += dateDescription(*date);
    } else if (const auto* data = value.getIf<PlistValue::Data>()) {
        out += std::to_string(data->size()) + " bytes";
    } else if (const auto* array = value.getIf<PlistValue::Array>()) {
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i) {
            out += i == 0 ? "" : ", ";
            describe((*array)[i], true, out);
        }
        out += ']';
    } else if (const auto* dictionary = value.getIf<PlistValue::Dictionary>()) {
        if (dictionary->empty()) {
            out += "[:]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& [key, item] : *dictionary) {
            out += first ? "\"" : ", \"";
            first = false;
            out += key + "\": ";
            if (isSecretName(key)) {
                out += "\"" + std::string(kRedactedSecret) + "\"";
            } else {
                describe(item, true, out);
            }
        }
        out += ']';
    }
}

}  // namespace

struct PlistStore::Lookup {
    std::optional<PlistValue> value;
    std::optional<PlistStoreError> error;
};

std::string_view plistStoreErrorName(PlistStoreError error) {
    switch (error) {
        case PlistStoreError::fileNotWritten:
            return "fileNotWritten";
        case PlistStoreError::fileDoesNotExist:
            return "fileDoesNotExist";
        case PlistStoreError::fileUnavailable:
            return "fileUnavailable";
        case PlistStoreError::fileAlreadyEmpty:
            return "fileAlreadyEmpty";
        case PlistStoreError::keyValuePairAlreadyExists:
            return "keyValuePairAlreadyExists";
        case PlistStoreError::keyValuePairDoesNotExist:
            return "keyValuePairDoesNotExist";
    }
    return "unknown";
}

std::string debugDescription(std::optional<PlistStoreError> error) {
    if (!error) {
        return "nil";
    }
    return "Optional(Corvane_Agent.PlistStoreError." + std::string(plistStoreErrorName(*error)) +
           ")";
}

std::string plistDescription(const PlistValue& value) {
    std::string out;
    describe(value, false, out);
    return out;
}

PlistStore& PlistStore::shared() {
    static PlistStore* instance = new PlistStore();
    return *instance;
}

void PlistStore::print(const std::string& message) const {
    if (logPlistManager_.load()) {
        LOG_INFO(kLogTag, message);
    }
}

std::optional<std::filesystem::path> PlistStore::plistPath(const std::string& plistName) const {
    std::error_code ignored;
    if (!std::filesystem::exists(templatePath(plistName), ignored)) {
        return std::nullopt;
    }
    return paths::resolve(kWorkingFolder) / (plistName + ".plist");
}

std::optional<std::string> PlistStore::preparePlist(const std::string& plistName) const {
    const auto source = templatePath(plistName);
    std::error_code error;
    if (!std::filesystem::exists(source, error)) {
        print("WARNING: The " + plistName +
              ".plist could not be initialized because it does not exist in the main bundle. "
              "Unable to copy file into the Document Directory of the app. Please add a plist "
              "file named " +
              plistName + ".plist into the main bundle (your project).");
        return std::nullopt;
    }
    const auto working = *plistPath(plistName);
    if (std::filesystem::exists(working, error)) {
        return plistName;
    }
    if (const auto failure = copyFileAtomically(source, working)) {
        print("Unable to copy file. ERROR: " + *failure);
        return std::nullopt;
    }
    return plistName;
}

std::optional<PlistDictionary> PlistStore::readMutablePlist(const std::string& plistName) const {
    const auto path = plistPath(plistName);
    std::error_code error;
    if (!path || !std::filesystem::exists(*path, error)) {
        return std::nullopt;
    }
    auto content = readPlistFile(*path);
    if (!content || !content->is<PlistDictionary>()) {
        return std::nullopt;
    }
    return std::move(*content->getIf<PlistDictionary>());
}

std::optional<PlistDictionary> PlistStore::loadPlist(const std::string& plistName) const {
    std::optional<PlistDictionary> dictionary;
    if (preparePlist(plistName)) {
        dictionary = readMutablePlist(plistName);
    }
    if (!dictionary) {
        print("Unable to get '" + plistName + ".plist'");
    }
    return dictionary;
}

bool PlistStore::holdsKey(const PlistDictionary& dictionary, const std::string& key,
                          const std::string& plistName) const {
    if (!dictionary.contains(key)) {
        return false;
    }
    print("Checked if item exists in '" + plistName + ".plist' and found it for key: " + key);
    return true;
}

std::optional<PlistStoreError> PlistStore::writePlist(const PlistDictionary& dictionary,
                                                      const std::string& plistName) const {
    const auto path = plistPath(plistName);
    std::error_code error;
    if (!path || !std::filesystem::exists(*path, error)) {
        print("File does not exist");
        return PlistStoreError::fileDoesNotExist;
    }
    if (!writePlistFile(*path, PlistValue(dictionary))) {
        print("File not written successfully");
        return PlistStoreError::fileNotWritten;
    }
    return std::nullopt;
}

std::optional<PlistStoreError> PlistStore::writeAndReport(const PlistDictionary& dictionary,
                                                          const std::string& plistName) const {
    const auto error = writePlist(dictionary, plistName);
    if (error) {
        print(std::string(plistStoreErrorName(*error)));
    }
    return error;
}

void PlistStore::editPlist(const std::string& plistName, const Completion& completion,
                           const Edit& edit) {
    bool wrote = false;
    std::optional<PlistStoreError> result;
    {
        const auto lock = lockFile(*this, plistName);
        auto dictionary = loadPlist(plistName);
        if (!dictionary) {
            result = PlistStoreError::fileUnavailable;
        } else if (const auto refusal = edit(*dictionary)) {
            result = refusal;
        } else {
            wrote = true;
            result = writeAndReport(*dictionary, plistName);
        }
    }
    completion(result);
    if (wrote) {
        logAction(plistName);
    }
}

void PlistStore::start(const std::vector<std::string>& plistNames, bool logging) {
    setLogPlistManager(logging);
    print("Starting " + std::string(kStoreName) + " . . .");
    for (const auto& name : plistNames) {
        const auto lock = lockFile(*this, name);
        if (preparePlist(name)) {
            print("Initialized '" + name + ".plist'");
        }
    }
    print("Initialization complete.");
}

void PlistStore::addValue(const PlistValue& value, const std::string& key,
                          const std::string& plistName, const Completion& completion) {
    if (logPlistManager()) {
        print("Starting to add value '" + plistDescription(value) + "' for key '" + key + "' to '" +
              plistName + ".plist' . . .");
    }
    editPlist(plistName, completion, [&](PlistDictionary& dictionary) {
        dictionary[key] = value;
        return std::optional<PlistStoreError>();
    });
}

void PlistStore::addNew(const PlistValue& value, const std::string& key,
                        const std::string& plistName, const Completion& completion) {
    if (logPlistManager()) {
        print("Starting to add value '" + plistDescription(value) + "' for key '" + key + "' to '" +
              plistName + ".plist' . . .");
    }
    editPlist(plistName, completion,
              [&](PlistDictionary& dictionary) -> std::optional<PlistStoreError> {
                  if (holdsKey(dictionary, key, plistName)) {
                      print("Value for key '" + key +
                            "' already exists. Not saving value. Not overwriting value.");
                      return PlistStoreError::keyValuePairAlreadyExists;
                  }
                  dictionary[key] = value;
                  return std::nullopt;
              });
}

void PlistStore::save(const PlistValue& value, const std::string& key, const std::string& plistName,
                      const Completion& completion) {
    editPlist(plistName, completion, [&](PlistDictionary& dictionary) {
        if (const auto found = dictionary.find(key); found != dictionary.end()) {
            if (found->second.storage().index() != value.storage().index()) {
                print("WARNING: You are saving a '" + typeName(value) + "' typed value into a '" +
                      typeName(found->second) +
                      "' typed value. Best practice is to save Int values to Int fields, "
                      "String values to String fields etc. (For example: "
                      "'_NSContiguousString' to '__NSCFString' is ok too; they are both "
                      "String types) If you believe that this mismatch in the types of the "
                      "values is ok and will not break your code than disregard this "
                      "message.");
            }
            found->second = value;
        }
        return std::optional<PlistStoreError>();
    });
}

void PlistStore::removeKeyValuePair(const std::string& key, const std::string& plistName,
                                    const Completion& completion) {
    print("Starting to remove Key-Value pair for '" + key + "' from '" + plistName +
          ".plist' . . .");
    editPlist(
        plistName, completion, [&](PlistDictionary& dictionary) -> std::optional<PlistStoreError> {
            if (!holdsKey(dictionary, key, plistName)) {
                print("Key-Value pair for key '" + key + "' does not exists. Remove canceled.");
                return PlistStoreError::keyValuePairDoesNotExist;
            }
            dictionary.erase(key);
            return std::nullopt;
        });
}

void PlistStore::removeAllKeyValuePairs(const std::string& plistName,
                                        const Completion& completion) {
    editPlist(plistName, completion,
              [&](PlistDictionary& dictionary) -> std::optional<PlistStoreError> {
                  if (dictionary.empty()) {
                      print("'" + plistName +
                            ".plist' is already empty. Removal of all key-value pairs canceled.");
                      return PlistStoreError::fileAlreadyEmpty;
                  }
                  dictionary.clear();
                  return std::nullopt;
              });
}

PlistStore::Lookup PlistStore::lookup(const std::string& key, const std::string& plistName) const {
    const auto lock = lockFile(*this, plistName);
    auto dictionary = loadPlist(plistName);
    if (!dictionary) {
        return {std::nullopt, PlistStoreError::fileUnavailable};
    }
    if (dictionary->empty()) {
        print("No Value Found in '" + plistName +
              ".plist' when searching for item with key: " + key + ". The Plist is Empty!");
        return {std::nullopt, PlistStoreError::fileAlreadyEmpty};
    }
    const auto found = dictionary->find(key);
    if (found == dictionary->end()) {
        print("WARNING: The Value for key '" + key + "' does not exist in '" + plistName +
              ".plist'! Please, check your spelling.");
        return {std::nullopt, PlistStoreError::keyValuePairDoesNotExist};
    }
    print("Found the Value that we were looking for for key: " + key);
    if (logPlistManager()) {
        print("Sending value to completion handler: " + plistDescription(found->second));
    }
    return {std::move(found->second), std::nullopt};
}

std::optional<PlistValue> PlistStore::getValue(const std::string& key,
                                               const std::string& plistName) {
    return lookup(key, plistName).value;
}

void PlistStore::getValue(const std::string& key, const std::string& plistName,
                          const ValueCompletion& completion) {
    auto result = lookup(key, plistName);
    completion(std::move(result.value), result.error);
}

void PlistStore::logAction(const std::string& plistName) {
    if (!logPlistManager()) {
        return;
    }
    print(
        "An Action has been performed. You can check if it went ok by taking a look at the "
        "current content of the '" +
        plistName + ".plist' file: ");
    std::optional<PlistValue> content;
    bool missing = false;
    {
        const auto lock = lockFile(*this, plistName);
        const auto path = plistPath(plistName);
        std::error_code error;
        missing = !path || !std::filesystem::exists(*path, error);
        if (!missing) {
            auto read = readPlistFile(*path);
            if (read && read->is<PlistDictionary>()) {
                content = std::move(read).value();
            }
        }
    }
    if (missing) {
        print("Could not retreive '" + plistName + ".plist' values.");
        print(std::string(plistStoreErrorName(PlistStoreError::fileDoesNotExist)));
        return;
    }
    print(plistDescription(content.value_or(PlistValue(PlistDictionary{}))));
}

}  // namespace corvane
