#include "platform/process/ResidentPages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/Process.h"

namespace corvane::process {
namespace {

// One mapping of the list: its range and what decides whether it is released.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readOnlyFile = false;
    std::size_t residentKilobytes = 0;
    std::size_t anonymousKilobytes = 0;
};

// "start-end perms offset device inode [path]": the range, and whether it maps a file without
// write access.
std::optional<Mapping> parseHeader(std::string_view line) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || dash > space ||
        line.size() < space + 5) {
        return std::nullopt;
    }
    Mapping mapping;
    const char* const text = line.data();
    const auto start = std::from_chars(text, text + dash, mapping.start, 16);
    const auto end = std::from_chars(text + dash + 1, text + space, mapping.end, 16);
    if (start.ec != std::errc{} || start.ptr != text + dash || end.ec != std::errc{} ||
        end.ptr != text + space || mapping.end <= mapping.start) {
        return std::nullopt;
    }
    const std::string_view permissions = line.substr(space + 1, 4);
    const auto path = line.find(" /", space);
    mapping.readOnlyFile = permissions[1] != 'w' && path != std::string_view::npos;
    return mapping;
}

// "Key:   N kB" lines of a mapping's block; the value of `key`, if this is its line.
std::optional<std::size_t> kilobytesOf(std::string_view line, std::string_view key) {
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
        return std::nullopt;
    }
    std::string_view rest = line.substr(key.size() + 1);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::size_t value = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), value).ec != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

void release(const Mapping& mapping, ReleasedPages& released) {
    if (!mapping.readOnlyFile || mapping.residentKilobytes == 0 ||
        mapping.anonymousKilobytes != 0) {
        return;
    }
    // A mapping that went since the list was read fails alone; the rest are still released.
    if (::madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start,
                  MADV_PAGEOUT) == 0) {
        ++released.mappings;
        released.residentBytes += mapping.residentKilobytes * 1024;
    }
}

}  // namespace

Result<ReleasedPages> releaseReadOnlyFilePages(const std::filesystem::path& smapsFile) {
    std::ifstream list(smapsFile);
    if (!list) {
        return Error{kErrorDomain, errno,
                     "Cannot read " + smapsFile.string() + ": " + std::strerror(errno)};
    }
    // The whole list is read before the first page is released, so that releasing cannot change
    // the list half-way through a read.
    std::vector<Mapping> mappings;
    std::string line;
    while (std::getline(list, line)) {
        if (auto header = parseHeader(line)) {
            mappings.push_back(*header);
        } else if (mappings.empty()) {
            continue;
        } else if (const auto resident = kilobytesOf(line, "Rss")) {
            mappings.back().residentKilobytes = *resident;
        } else if (const auto anonymous = kilobytesOf(line, "Anonymous")) {
            mappings.back().anonymousKilobytes = *anonymous;
        }
    }
    if (list.bad()) {
        return Error{kErrorDomain, EIO, "Cannot read " + smapsFile.string()};
    }
    ReleasedPages released;
    for (const Mapping& mapping : mappings) {
        release(mapping, released);
    }
    return released;
}

}  // namespace corvane::process
