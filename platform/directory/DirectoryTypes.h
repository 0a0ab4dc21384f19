#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The vocabulary of the local account directory: record types, attribute names, values that are
// texts or bytes, and errors that carry a user-info dictionary beside domain, code and text.
namespace corvane::directory {

enum class RecordType { users, groups };

// Standard attribute names, spelled as the directory spells them.
inline constexpr std::string_view kRecordName = "dsAttrTypeStandard:RecordName";
inline constexpr std::string_view kUniqueID = "dsAttrTypeStandard:UniqueID";
inline constexpr std::string_view kFullName = "dsAttrTypeStandard:RealName";
inline constexpr std::string_view kUserShell = "dsAttrTypeStandard:UserShell";
inline constexpr std::string_view kNFSHomeDirectory = "dsAttrTypeStandard:NFSHomeDirectory";
inline constexpr std::string_view kGroupMembership = "dsAttrTypeStandard:GroupMembership";
// Asks a query for every attribute of its records.
inline constexpr std::string_view kAllAttributes = "dsAttributesAll";
// Attributes of this prefix are not in the account files: the attribute store keeps them.
inline constexpr std::string_view kNativePrefix = "dsAttrTypeNative:";

inline constexpr std::string_view kErrorDomain = "OpenDirectory";

// Codes of kErrorDomain, as the directory numbers them.
enum ErrorCode : int {
    recordNotFound = 2000,
    attributeNotFound = 2001,
    authenticationFailed = 5000,
    permissionDenied = 5001,
    invalidName = 2100,
    databaseUnreadable = 2,
    toolFailed = 10000,
    toolMissing = 10001,
    toolTimedOut = 10002,
};

struct DirectoryError {
    std::string domain;
    int code = 0;
    std::string description;
    std::map<std::string, std::string> userInfo;

    bool operator==(const DirectoryError&) const = default;
};

// "Error Domain=D Code=C \"text\" UserInfo={k = v; }": the error as one log text.
std::string errorText(const DirectoryError& error);
// "{k = v; }": the user-info dictionary as text.
std::string userInfoText(const std::map<std::string, std::string>& userInfo);

// A value or a directory error.
template <typename T>
class DirectoryResult {
  public:
    DirectoryResult(T value) : content_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    DirectoryResult(DirectoryError error)                     // NOLINT(google-explicit-constructor)
        : content_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(content_); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<T>(content_); }
    T&& value() && { return std::get<T>(std::move(content_)); }
    const T* operator->() const { return &value(); }
    const DirectoryError& error() const { return std::get<DirectoryError>(content_); }

  private:
    std::variant<T, DirectoryError> content_;
};
using DirectoryStatus = DirectoryResult<std::monostate>;

using Bytes = std::vector<unsigned char>;
// One value of an attribute: a text, or bytes the directory does not hold as text.
using AttributeValue = std::variant<std::string, Bytes>;
using AttributeValues = std::vector<AttributeValue>;

// The values as texts when every one is a text; none otherwise.
std::optional<std::vector<std::string>> allTexts(const AttributeValues& values);

// True when `name` can stand as one record name in a record path or a tool's command: not empty,
// no "/", not "." or "..", no control character (line breaks and NUL included).
bool isUsableRecordName(std::string_view name);

}  // namespace corvane::directory
