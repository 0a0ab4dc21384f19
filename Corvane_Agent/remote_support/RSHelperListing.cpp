#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PathComponent.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/paths/Paths.h"

namespace corvane::remote_support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::unordered_map<std::string, std::string>& mimeTable() {
    static const std::unordered_map<std::string, std::string> table = [] {
        const std::vector<std::pair<const char*, std::vector<const char*>>> groups = {
            {"text/html", {"html", "htm", "shtml"}},
            {"text/css", {"css"}},
            {"text/xml", {"xml"}},
            {"text/mathml", {"mml"}},
            {"text/plain", {"txt"}},
            {"text/vnd.sun.j2me.app-descriptor", {"jad"}},
            {"text/vnd.wap.wml", {"wml"}},
            {"text/x-component", {"htc"}},
            {"image/gif", {"gif"}},
            {"image/jpeg", {"jpeg", "jpg"}},
            {"image/png", {"png"}},
            {"image/tiff", {"tif", "tiff"}},
            {"image/vnd.wap.wbmp", {"wbmp"}},
            {"image/x-icon", {"ico"}},
            {"image/x-jng", {"jng"}},
            {"image/x-ms-bmp", {"bmp"}},
            {"image/svg+xml", {"svg", "svgz"}},
            {"image/webp", {"webp"}},
            {"application/javascript", {"js"}},
            {"application/atom+xml", {"atom"}},
            {"application/rss+xml", {"rss"}},
            {"application/font-woff", {"woff"}},
            {"application/java-archive", {"jar", "war", "ear"}},
            {"application/json", {"json"}},
            {"application/mac-binhex40", {"hqx"}},
            {"application/msword", {"doc"}},
            {"application/pdf", {"pdf"}},
            {"application/postscript", {"ps", "eps", "ai"}},
            {"application/rtf", {"rtf"}},
            {"application/vnd.apple.mpegurl", {"m3u8"}},
            {"application/vnd.ms-excel", {"xls"}},
            {"application/vnd.ms-fontobject", {"eot"}},
            {"application/vnd.ms-powerpoint", {"ppt"}},
            {"application/vnd.wap.wmlc", {"wmlc"}},
            {"application/vnd.google-earth.kml+xml", {"kml"}},
            {"application/vnd.google-earth.kmz", {"kmz"}},
            {"application/x-7z-compressed", {"7z"}},
            {"application/x-cocoa", {"cco"}},
            {"application/x-java-archive-diff", {"jardiff"}},
            {"application/x-java-jnlp-file", {"jnlp"}},
            {"application/x-makeself", {"run"}},
            {"application/x-perl", {"pl", "pm"}},
            {"application/x-pilot", {"prc", "pdb"}},
            {"application/x-rar-compressed", {"rar"}},
            {"application/x-redhat-package-manager", {"rpm"}},
            {"application/x-sea", {"sea"}},
            {"application/x-shockwave-flash", {"swf"}},
            {"application/x-stuffit", {"sit"}},
            {"application/x-tcl", {"tcl", "tk"}},
            {"application/x-xpinstall", {"xpi"}},
            {"application/xhtml+xml", {"xhtml"}},
            {"application/xspf+xml", {"xspf"}},
            {"application/zip", {"zip"}},
            // The viewer expects installers and disk images under the certificate type.
            {"application/x-x509-ca-cert",
             {"der", "pem", "crt", "bin", "exe", "dll", "deb", "dmg", "iso", "img", "msi", "msp",
              "msm"}},
            {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"}},
            {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xlsx"}},
            {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {"pptx"}},
            {"audio/midi", {"mid", "midi", "kar"}},
            {"audio/mpeg", {"mp3"}},
            {"audio/ogg", {"ogg"}},
            {"audio/x-m4a", {"m4a"}},
            {"audio/x-realaudio", {"ra"}},
            {"video/3gpp", {"3gpp", "3gp"}},
            {"video/mp2t", {"ts"}},
            {"video/mp4", {"mp4"}},
            {"video/mpeg", {"mpeg", "mpg"}},
            {"video/quicktime", {"mov"}},
            {"video/webm", {"webm"}},
            {"video/x-flv", {"flv"}},
            {"video/x-m4v", {"m4v"}},
            {"video/x-mng", {"mng"}},
            {"video/x-ms-asf", {"asx", "asf"}},
            {"video/x-ms-wmv", {"wmv"}},
            {"video/x-msvideo", {"avi"}},
        };
        std::unordered_map<std::string, std::string> byExtension;
        for (const auto& [type, extensions] : groups) {
            for (const char* extension : extensions) {
                byExtension.emplace(extension, type);
            }
        }
        return byExtension;
    }();
    return table;
}

std::string lowerExtension(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string mimeOf(const fs::path& path, const struct stat& status) {
    if (S_ISDIR(status.st_mode)) {
        return "directory";
    }
    if (!S_ISREG(status.st_mode)) {
        return "application/unknown";
    }
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return "application/unknown";
    }
    const auto found = mimeTable().find(lowerExtension(name.substr(dot + 1)));
    return found == mimeTable().end() ? "application/unknown" : found->second;
}

std::string dayOf(const struct stat& status) {
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return Utility::shared().withFormatterMain([&](DateFormatter& formatter) {
        formatter.setPattern(limits::kListingDateFormat);
        return formatter.format(modified);
    });
}

std::string listedName(const fs::path& path) {
    const std::string text = path.string();
    if (text == "/") {
        return "/";
    }
    return path.has_filename() ? path.filename().string() : path.parent_path().filename().string();
}

// Asked for the identity that the thread acts with (the console user's while it acts for a
// viewer), not for the agent's real one.
bool mayAccess(const fs::path& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The item may be removed when its folder may be written.
bool isDeletable(const fs::path& path) {
    const fs::path parent = path.has_filename() ? path.parent_path() : path;
    return !parent.empty() && mayAccess(parent, W_OK) && path != "/";
}

json describeItem(const fs::path& path, const struct stat& status) {
    return json{{"name", listedName(path)},
                {"hash", base64Encode(path.string())},
                {"read", mayAccess(path, R_OK)},
                {"write", mayAccess(path, W_OK)},
                {"date", dayOf(status)},
                {"mime", mimeOf(path, status)},
                {"size", static_cast<std::int64_t>(status.st_size)},
                {"rm", isDeletable(path)}};
}

fs::path folderToList(const std::string& path) {
    return path.empty() ? RSHelperFiles::defaultFolder() : fs::path(path);
}

constexpr const char* kNotOneComponent =
    "a name must be a single path component (not empty, no \"/\", not \".\" or \"..\").";

std::string listingErrno(int number) {
    return std::strerror(number);
}

// gzip framing, default level; none when zlib fails.
std::optional<std::vector<std::uint8_t>> gzipped(const std::string& plain) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, limits::kGzipWindowBits,
                     limits::kGzipMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        LOG_ERROR(std::string("Compression failed: ") + (stream.msg ? stream.msg : "deflateInit2"));
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(deflateBound(&stream, plain.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const std::string message = stream.msg ? stream.msg : "deflate";
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        LOG_ERROR("Compression failed: " + message);
        return std::nullopt;
    }
    return out;
}

json folderAnswer(const std::string& path, json cwd, json entries, const std::string& failure) {
    json answer{{"params",
                 {{"archives", json::array()},
                  {"dotFiles", true},
                  {"extract", json::array()},
                  {"uplMaxSize", "10M"},
                  {"url", path}}},
                {"disabled", json::array()},
                {"cwd", std::move(cwd)},
                {"cdc", std::move(entries)},
                {"contenttype", "Json"}};
    if (!failure.empty()) {
        answer["error"] = failure;
    }
    return answer;
}

// Names that are not UTF-8 are shown with U+FFFD; their "hash" keeps the real bytes.
std::vector<std::uint8_t> answerBytes(const json& answer) {
    const std::string plain =
        answer.dump(limits::kListingIndent, ' ', false, json::error_handler_t::replace);
    if (auto compressed = gzipped(plain)) {
        return std::move(*compressed);
    }
    return {plain.begin(), plain.end()};
}

}  // namespace

fs::path RSHelperFiles::defaultFolder() {
    return paths::resolve("/home");
}

std::string RSHelperFiles::mimeType(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return "application/unknown";
    }
    return mimeOf(path, status);
}

json RSHelperFiles::listOfFilescwd(const std::string& path) {
    const fs::path folder = folderToList(path);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        LOG_ERROR("Ooops! Something went wrong: " + listingErrno(errno));
        return json::object();
    }
    json object = describeItem(folder, status);
    object["rel"] = folder.string();
    return object;
}

json RSHelperFiles::listOfFiles(const std::string& path, bool isTreeRequired) {
    const fs::path folder = folderToList(path);
    json entries = json::array();
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        // The folder is the viewer's, and what a viewer sends stays out of the log.
        LOG_ERROR("Error while enumerating files: " + listingErrno(errno));
        return entries;
    }
    while (const dirent* item = ::readdir(directory)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const fs::path itemPath = folder / name;
        struct stat status {};
        if (::lstat(itemPath.c_str(), &status) != 0) {
            LOG_ERROR("Ooops! Something went wrong: " + listingErrno(errno));
            continue;
        }
        if (isTreeRequired) {
            if (S_ISDIR(status.st_mode)) {
                entries.push_back(json{{"name", std::string(name)},
                                       {"hash", base64Encode(itemPath.string())},
                                       {"read", mayAccess(itemPath, R_OK)},
                                       {"write", mayAccess(itemPath, W_OK)},
                                       {"dirs", json::object()}});
            }
            continue;
        }
        json entry = describeItem(itemPath, status);
        entry["url"] = itemPath.string();
        entries.push_back(std::move(entry));
    }
    ::closedir(directory);
    return entries;
}

std::vector<std::uint8_t> RSHelperFiles::getFileSystemData(const std::string& path,
                                                           bool isTreeRequired, bool isInit,
                                                           const std::string& failure) {
    json answer = folderAnswer(path, listOfFilescwd(path), listOfFiles(path, false), failure);
    if (isTreeRequired && isInit) {
        answer["tree"] = json{{"name", "/"},
                              {"hash", base64Encode(std::string_view("/"))},
                              {"read", mayAccess("/", R_OK)},
                              {"write", mayAccess("/", W_OK)},
                              {"dirs", listOfFiles("/", true)}};
    }
    return answerBytes(answer);
}

std::vector<std::uint8_t> RSHelperFiles::failedFileSystemData(const std::string& path,
                                                              const std::string& failure) {
    return answerBytes(folderAnswer(path, json::object(), json::array(), failure));
}

std::optional<std::string> RSHelperFiles::createFolder(const std::string& path,
                                                       const std::string& folderName) {
    // "../x" or "a/b" would create the folder somewhere other than inside `path`.
    std::optional<std::string> failure;
    if (!isSinglePathComponent(folderName)) {
        failure = std::string("Could not create the folder: ") + kNotOneComponent;
    } else if (const fs::path folder = fs::path(path) / folderName;
               ::mkdir(folder.c_str(), limits::kCreatedFolderMode) != 0) {
        failure = "Could not create the folder: " + listingErrno(errno);
    }
    if (failure) {
        LOG_ERROR(*failure);
    }
    return failure;
}

std::optional<std::string> RSHelperFiles::deleteFolder(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (!error) {
        return std::nullopt;
    }
    LOG_ERROR("Ooops! Something went wrong: " + error.message());
    return "Could not remove the item: " + error.message();
}

}  // namespace corvane::remote_support
