#include "platform/volumes/MountHolders.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/volumes/MountTable.h"
#include "platform/volumes/VolumeLimits.h"

namespace corvane::volumes {

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kProcessLinks = {"cwd", "root", "exe"};

bool linksUnder(const fs::path& link, const fs::path& mountPoint) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return !error && liesWithin(target, mountPoint);
}

bool opensUnder(const fs::path& process, const fs::path& mountPoint) {
    std::error_code error;
    for (fs::directory_iterator it(process / "fd", error), end; !error && it != end;
         it.increment(error)) {
        if (linksUnder(it->path(), mountPoint)) {
            return true;
        }
    }
    return false;
}

// "ADDRESS PERMS OFFSET DEV INODE PATH" lines; the path is the rest of the line.
bool mapsUnder(const fs::path& process, const fs::path& mountPoint) {
    std::ifstream maps(process / "maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto path = line.find('/');
        if (path != std::string::npos && liesWithin(fs::path(line.substr(path)), mountPoint)) {
            return true;
        }
    }
    return false;
}

bool holds(const fs::path& process, const fs::path& mountPoint) {
    return std::any_of(kProcessLinks.begin(), kProcessLinks.end(),
                       [&](const char* link) { return linksUnder(process / link, mountPoint); }) ||
           opensUnder(process, mountPoint) || mapsUnder(process, mountPoint);
}

std::optional<long> processNumber(const std::string& name) {
    long number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc() || end != name.data() + name.size() || number <= 0) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

std::vector<std::string> processesHolding(const fs::path& procRoot, const fs::path& mountPoint) {
    std::vector<long> numbers;
    std::error_code error;
    for (fs::directory_iterator it(procRoot, error), end; !error && it != end;
         it.increment(error)) {
        const auto number = processNumber(it->path().filename().string());
        if (number && holds(it->path(), mountPoint)) {
            numbers.push_back(*number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> holders;
    for (const long number : numbers) {
        if (holders.size() == kMaxNamedHolders) {
            break;
        }
        std::string command;
        std::getline(std::ifstream(procRoot / std::to_string(number) / "comm"), command);
        holders.push_back(command + " (" + std::to_string(number) + ")");
    }
    return holders;
}

}  // namespace corvane::volumes
