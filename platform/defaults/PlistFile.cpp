#include "platform/defaults/PlistFile.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>

#include "platform/base/ErrnoText.h"
#include "platform/defaults/AtomicFile.h"
#include "platform/defaults/PlistShape.h"
#include "platform/syslog/SystemLog.h"

namespace corvane {

namespace {

using namespace std::chrono_literals;

struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<std::remove_pointer_t<plist_t>, NodeDeleter>;

using detail::kNulInsideText;

// libplist counts dates in seconds and microseconds from 2001-01-01 00:00:00 UTC.
constexpr std::chrono::sys_seconds kReferenceDate{978307200s};

Error plistError(PlistErrorCode code, std::string description) {
    return Error{std::string(kPlistErrorDomain), static_cast<int>(code), std::move(description)};
}

// The shape checks bound what libplist builds; the walk keeps its own count of levels and values
// so that its recursion stays bounded whatever libplist made of the bytes.
struct Walk {
    std::size_t valuesLeft = defaults::kMaxPlistValues;
};

Result<PlistValue> fromNode(plist_t node, std::size_t depth, Walk& walk);

Result<PlistValue> arrayFromNode(plist_t node, std::size_t depth, Walk& walk) {
    PlistArray items;
    const uint32_t count = plist_array_get_size(node);
    if (count > walk.valuesLeft) {
        return plistError(PlistErrorCode::notAPropertyList, detail::plistTooManyValuesText());
    }
    items.reserve(count);
    // Followed from item to item: libplist keeps no index of a short array, so reading items by
    // their place would walk the array from its start for each.
    plist_array_iter iterator = nullptr;
    plist_array_new_iter(node, &iterator);
    if (iterator == nullptr) {
        return plistError(PlistErrorCode::notAPropertyList, "cannot iterate an array");
    }
    const std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
    for (;;) {
        plist_t child = nullptr;
        plist_array_next_item(node, iterator, &child);
        if (child == nullptr) {
            break;
        }
        auto item = fromNode(child, depth + 1, walk);
        if (!item) {
            return item.error();
        }
        items.push_back(std::move(item).value());
    }
    return PlistValue(std::move(items));
}

// Keys are read with plist_dict_next_item, whose key getter aborts the process when a key holds a
// NUL: only bytes that passed the shape checks come here.
Result<PlistValue> dictionaryFromNode(plist_t node, std::size_t depth, Walk& walk) {
    PlistDictionary entries;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    if (iterator == nullptr) {
        return plistError(PlistErrorCode::notAPropertyList, "cannot iterate a dictionary");
    }
    std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
    for (;;) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iterator, &key, &child);
        std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
        if (child == nullptr) {
            break;
        }
        auto value = fromNode(child, depth + 1, walk);
        if (!value) {
            return value.error();
        }
        entries.emplace(key != nullptr ? std::string(key) : std::string(),
                        std::move(value).value());
    }
    return PlistValue(std::move(entries));
}

Result<PlistValue> fromNode(plist_t node, std::size_t depth, Walk& walk) {
    if (walk.valuesLeft == 0) {
        return plistError(PlistErrorCode::notAPropertyList, detail::plistTooManyValuesText());
    }
    --walk.valuesLeft;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return PlistValue(flag != 0);
        }
        case PLIST_UINT: {
            uint64_t number = 0;
            plist_get_uint_val(node, &number);
            return PlistValue(static_cast<PlistValue::Integer>(number));
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return PlistValue(number);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            if (text != nullptr && std::memchr(text, '\0', length) != nullptr) {
                return plistError(PlistErrorCode::notAPropertyList, std::string(kNulInsideText));
            }
            return PlistValue(text != nullptr ? std::string(text, length) : std::string());
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            const PlistDate date = kReferenceDate + std::chrono::seconds(seconds) +
                                   std::chrono::microseconds(microseconds);
            return PlistValue(date);
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const auto* bytes =
                reinterpret_cast<const unsigned char*>(plist_get_data_ptr(node, &length));
            return PlistValue(bytes != nullptr ? PlistData(bytes, bytes + length) : PlistData());
        }
        case PLIST_ARRAY:
        case PLIST_DICT:
            if (depth > defaults::kMaxPlistDepth) {
                return plistError(PlistErrorCode::notAPropertyList, detail::plistTooDeepText());
            }
            return plist_get_node_type(node) == PLIST_ARRAY ? arrayFromNode(node, depth, walk)
                                                            : dictionaryFromNode(node, depth, walk);
        default:
            return plistError(PlistErrorCode::notAPropertyList, "unsupported value type");
    }
}

Result<Node> toNode(const PlistValue& value);

Result<Node> textNode(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        return plistError(PlistErrorCode::unsupportedValue, "a text holds a NUL character");
    }
    return Node(plist_new_string(text.c_str()));
}

Result<Node> dateNode(PlistDate date) {
    const auto sinceReference =
        std::chrono::floor<std::chrono::microseconds>(date - PlistDate(kReferenceDate));
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceReference);
    if (seconds.count() < std::numeric_limits<int32_t>::min() ||
        seconds.count() > std::numeric_limits<int32_t>::max()) {
        return plistError(PlistErrorCode::unsupportedValue, "a date is out of range");
    }
    const auto microseconds = sinceReference - seconds;
    return Node(plist_new_date(static_cast<int32_t>(seconds.count()),
                               static_cast<int32_t>(microseconds.count())));
}

Result<Node> dataNode(const PlistData& bytes) {
    static const char kNoBytes = 0;
    const char* start = bytes.empty() ? &kNoBytes : reinterpret_cast<const char*>(bytes.data());
    return Node(plist_new_data(start, bytes.size()));
}

Result<Node> arrayNode(const PlistArray& items) {
    Node array(plist_new_array());
    for (const auto& item : items) {
        auto child = toNode(item);
        if (!child) {
            return child.error();
        }
        plist_array_append_item(array.get(), std::move(child).value().release());
    }
    return array;
}

Result<Node> dictionaryNode(const PlistDictionary& entries) {
    Node dictionary(plist_new_dict());
    for (const auto& [key, item] : entries) {
        if (key.find('\0') != std::string::npos) {
            return plistError(PlistErrorCode::unsupportedValue, "a key holds a NUL character");
        }
        auto child = toNode(item);
        if (!child) {
            return child.error();
        }
        plist_dict_set_item(dictionary.get(), key.c_str(), std::move(child).value().release());
    }
    return dictionary;
}

Result<Node> toNode(const PlistValue& value) {
    const auto& storage = value.storage();
    if (const auto* text = std::get_if<PlistValue::Text>(&storage)) {
        return textNode(*text);
    }
    if (const auto* number = std::get_if<PlistValue::Integer>(&storage)) {
        return Node(plist_new_uint(static_cast<uint64_t>(*number)));
    }
    if (const auto* number = std::get_if<PlistValue::Real>(&storage)) {
        return Node(plist_new_real(*number));
    }
    if (const auto* flag = std::get_if<PlistValue::Boolean>(&storage)) {
        return Node(plist_new_bool(*flag ? 1 : 0));
    }
    if (const auto* date = std::get_if<PlistDate>(&storage)) {
        return dateNode(*date);
    }
    if (const auto* bytes = std::get_if<PlistData>(&storage)) {
        return dataNode(*bytes);
    }
    if (const auto* items = std::get_if<PlistArray>(&storage)) {
        return arrayNode(*items);
    }
    return dictionaryNode(std::get<PlistDictionary>(storage));
}

}  // namespace

Result<PlistValue> parsePlist(std::string_view bytes, const std::filesystem::path& source) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return plistError(PlistErrorCode::notAPropertyList, "too large for a property list");
    }
    const auto refuse = [&source](const std::string& why) {
        systemlog::warning("Property list " + (source.empty() ? "" : source.string() + " ") +
                           "refused: " + why);
        return plistError(PlistErrorCode::notAPropertyList, why);
    };
    const auto size = static_cast<uint32_t>(bytes.size());
    const bool binary = plist_is_binary(bytes.data(), size) != 0;
    // The XML form cannot hold U+0000 at all; libplist would cut such a text short.
    if (!binary && bytes.find('\0') != std::string_view::npos) {
        return refuse(std::string(kNulInsideText));
    }
    const auto shape =
        binary ? detail::binaryPlistShapeRefusal(bytes) : detail::xmlPlistShapeRefusal(bytes);
    if (shape) {
        return shape->malformed ? plistError(PlistErrorCode::notAPropertyList, shape->why)
                                : refuse(shape->why);
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), size, &root);
    if (root == nullptr) {
        return plistError(PlistErrorCode::notAPropertyList, "not a property list");
    }
    const Node owner(root);
    Walk walk;
    return fromNode(root, 1, walk);
}

Result<std::string> toXmlPlist(const PlistValue& value) {
    auto node = toNode(value);
    if (!node) {
        return node.error();
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.value().get(), &xml, &length);
    if (xml == nullptr) {
        return plistError(PlistErrorCode::unsupportedValue, "cannot write the XML form");
    }
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

Result<PlistValue> readPlistFile(const std::filesystem::path& path) {
    const auto unreadable = [&path](const std::string& why) {
        return plistError(PlistErrorCode::fileUnreadable, path.string() + ": " + why);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return unreadable(errnoText(errno));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return unreadable(errnoText(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return unreadable("not a regular file");
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unreadable(errnoText(errno));
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return parsePlist(bytes, path);
}

Result<std::monostate> writePlistFile(const std::filesystem::path& path, const PlistValue& value,
                                      mode_t mode) {
    auto xml = toXmlPlist(value);
    if (!xml) {
        return xml.error();
    }
    auto written = detail::writeFileAtomically(path, xml.value(), mode);
    if (!written) {
        return written.error();
    }
    return std::monostate{};
}

}  // namespace corvane
