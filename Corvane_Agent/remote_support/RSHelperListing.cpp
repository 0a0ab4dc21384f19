#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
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
#include "platform/asuser/TaskFields.h"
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

std::string mimeOf(const fs::path& path, mode_t mode) {
    if (S_ISDIR(mode)) {
        return "directory";
    }
    if (!S_ISREG(mode)) {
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

std::string listedName(const fs::path& path) {
    const std::string text = path.string();
    if (text == "/") {
        return "/";
    }
    return path.has_filename() ? path.filename().string() : path.parent_path().filename().string();
}

// One item as the listing task saw it, as the console user.
struct ListedItem {
    std::string section;
    int error = 0;
    std::string name;
    mode_t mode = 0;
    std::int64_t size = 0;
    std::chrono::system_clock::time_point modified;
    bool read = false;
    bool write = false;
    bool removable = false;
};

std::int64_t numberField(std::string_view text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::vector<ListedItem> listedItems(const std::string& reply) {
    const auto fields = asuser::splitFields(reply);
    std::vector<ListedItem> items;
    for (std::size_t at = 0; at + asuser::kListingRecordFields <= fields.size();
         at += asuser::kListingRecordFields) {
        const auto field = [&](std::size_t index) { return fields[at + index]; };
        ListedItem item;
        item.section = field(0);
        item.error = static_cast<int>(numberField(field(1)));
        item.name = field(2);
        item.mode = static_cast<mode_t>(numberField(field(3)));
        item.size = numberField(field(4));
        item.modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(numberField(field(5))) +
                std::chrono::nanoseconds(numberField(field(6)))));
        item.read = field(7) == "1";
        item.write = field(8) == "1";
        item.removable = field(9) == "1";
        items.push_back(std::move(item));
    }
    return items;
}

std::string dayOf(std::chrono::system_clock::time_point modified) {
    return Utility::shared().withFormatterMain([&](DateFormatter& formatter) {
        formatter.setPattern(limits::kListingDateFormat);
        return formatter.format(modified);
    });
}

json describeItem(const fs::path& path, const ListedItem& item) {
    return json{{"name", listedName(path)},
                {"hash", base64Encode(path.string())},
                {"read", item.read},
                {"write", item.write},
                {"date", dayOf(item.modified)},
                {"mime", mimeOf(path, item.mode)},
                {"size", item.size},
                {"rm", item.removable}};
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

std::vector<std::uint8_t> RSHelperFiles::getFileSystemData(const UserFiles& files,
                                                           const std::string& path,
                                                           bool isTreeRequired, bool isInit,
                                                           const std::string& failure) {
    const fs::path folder = folderToList(path);
    const bool withTree = isTreeRequired && isInit;
    const auto reply = files.run("listing", {folder.string(), withTree ? "1" : "0"});
    if (!reply) {
        LOG_ERROR("Error while enumerating files: " + reply.error().description);
        return failedFileSystemData(path, failure.empty() ? reply.error().description : failure);
    }
    json cwd = json::object();
    json entries = json::array();
    json tree = json::array();
    json root = json::object();
    for (const ListedItem& item : listedItems(reply.value())) {
        if (item.section.ends_with("-error")) {
            // The folder is the viewer's, and what a viewer sends stays out of the log.
            LOG_ERROR("Error while enumerating files: " + listingErrno(item.error));
            continue;
        }
        if (item.error != 0) {
            LOG_ERROR("Ooops! Something went wrong: " + listingErrno(item.error));
            continue;
        }
        if (item.section == "cwd") {
            cwd = describeItem(folder, item);
            cwd["rel"] = folder.string();
        } else if (item.section == "entry") {
            const fs::path itemPath = folder / item.name;
            json entry = describeItem(itemPath, item);
            entry["url"] = itemPath.string();
            entries.push_back(std::move(entry));
        } else if (item.section == "root") {
            root = json{{"name", "/"},
                        {"hash", base64Encode(std::string_view("/"))},
                        {"read", item.read},
                        {"write", item.write}};
        } else if (item.section == "tree" && S_ISDIR(item.mode)) {
            tree.push_back(json{{"name", item.name},
                                {"hash", base64Encode((fs::path("/") / item.name).string())},
                                {"read", item.read},
                                {"write", item.write},
                                {"dirs", json::object()}});
        }
    }
    json answer = folderAnswer(path, std::move(cwd), std::move(entries), failure);
    if (withTree) {
        root["dirs"] = std::move(tree);
        answer["tree"] = std::move(root);
    }
    return answerBytes(answer);
}

std::vector<std::uint8_t> RSHelperFiles::failedFileSystemData(const std::string& path,
                                                              const std::string& failure) {
    return answerBytes(folderAnswer(path, json::object(), json::array(), failure));
}

std::optional<std::string> RSHelperFiles::createFolder(const UserFiles& files,
                                                       const std::string& path,
                                                       const std::string& folderName) {
    // "../x" or "a/b" would create the folder somewhere other than inside `path`.
    std::optional<std::string> failure;
    if (!isSinglePathComponent(folderName)) {
        failure = std::string("Could not create the folder: ") + kNotOneComponent;
    } else if (const auto made = files.run("make-folder", {(fs::path(path) / folderName).string()});
               !made) {
        failure = "Could not create the folder: " + made.error().description;
    }
    if (failure) {
        LOG_ERROR(*failure);
    }
    return failure;
}

std::optional<std::string> RSHelperFiles::deleteFolder(const UserFiles& files,
                                                       const std::string& path) {
    const auto removed = files.run("remove", {path});
    if (removed) {
        return std::nullopt;
    }
    LOG_ERROR("Ooops! Something went wrong: " + removed.error().description);
    return "Could not remove the item: " + removed.error().description;
}

}  // namespace corvane::remote_support
