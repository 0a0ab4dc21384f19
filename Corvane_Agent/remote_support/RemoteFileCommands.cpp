#include "Corvane_Agent/remote_support/RemoteFileCommands.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/RSUtility.h"
#include "Corvane_Agent/remote_support/RemoteFileTexts.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/asuser/TaskFields.h"
#include "platform/url/Url.h"
#include "shared/Utf8.h"

namespace corvane::remote_support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The path a Base64 text names; none when it is no Base64 or its bytes are no UTF-8.
std::optional<std::string> decodedPath(const std::string& text) {
    const auto bytes = base64Decode(text);
    if (!bytes || !isValidUtf8(*bytes)) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

// What cannot be decoded lists "/".
std::string decodedPathOr(const std::string& text) {
    return decodedPath(text).value_or("/");
}

// None for a text that is not wholly decimal digits.
std::optional<std::int64_t> digitsValue(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

Error fileError(int code, std::string description) {
    return Error{"RemoteFileCommands", code, std::move(description)};
}

bool knownUser(const std::string& user) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    return ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
           found != nullptr;
}

// A request folder that could not be made or filled; the cause names no path.
Error copyFailure(int code, const std::string& cause) {
    LOG_ERROR("[V2 REMOTE] File Error creating temporary folder or copying file: " + cause);
    return fileError(code, cause);
}

Error copyFailure(const std::error_code& error) {
    return copyFailure(error.value(), error.message());
}

}  // namespace

RemoteFileCommands::RemoteFileCommands(RemoteFileEnvironment environment)
    : environment_(std::move(environment)) {}

std::optional<Error> RemoteFileCommands::consoleUserRefusal() const {
    const std::string user = consoleUser();
    std::optional<Error> refused;
    if (user.empty()) {
        refused = fileError(ENOENT, "No user at the console");
    } else if (!knownUser(user)) {
        refused = fileError(ENOENT, "Unknown user " + user);
    }
    if (refused) {
        LOG_ERROR("[V2 REMOTE] File command not carried out: " + refused->description);
    }
    return refused;
}

std::string RemoteFileCommands::consoleUser() const {
    return environment_.consoleUser ? environment_.consoleUser() : "";
}

UserFiles RemoteFileCommands::files() const {
    return UserFiles(environment_.userTasks, consoleUser());
}

void RemoteFileCommands::handleFileCommand(const RemoteCommand& command, RemoteReplies& replies) {
    if (command.code == "FS:LI") {
        listFolder(command, replies);
    } else if (command.code == "FS:OP") {
        openFile(command);
    } else if (command.code == "FS:RU") {
        auto refused = consoleUserRefusal();
        if (!refused) {
            refused = resumeUpload(command, replies);
        }
        if (refused) {
            uploads_.erase(&replies);
            replies.sendBinary(file_texts::uploadFailure(refused->description));
        }
    }
}

std::optional<FolderRequest> RemoteFileCommands::parseFileSystemCommand(const std::string& text) {
    if (file_texts::characterCount(text) < limits::kFileCommandHeaderCharacters) {
        return std::nullopt;
    }
    const auto dictionary = RSUtility::convertToDictionary(std::string_view(text).substr(
        file_texts::byteOffset(text, limits::kFileCommandHeaderCharacters)));
    if (!dictionary) {
        return FolderRequest{"/", false, false};
    }
    const json& object = *dictionary;
    const auto textAt = [&](const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    const std::string cmd = textAt("cmd").value_or("");
    if (cmd == "open") {
        // A field of the wrong type asks for nothing.
        for (const char* key : {"target", "init", "tree"}) {
            const auto found = object.find(key);
            if (found == object.end()) {
                continue;
            }
            const bool wanted =
                std::string_view(key) == "target" ? found->is_string() : found->is_boolean();
            if (!wanted) {
                return std::nullopt;
            }
        }
        const bool init = object.value("init", false);
        const bool tree = object.value("tree", false);
        if (init) {
            return FolderRequest{"/", tree, true};
        }
        return FolderRequest{decodedPathOr(object.value("target", std::string())), tree, false};
    }
    if (cmd == "mkdir") {
        const auto current = textAt("current");
        const auto folder = current ? decodedPath(*current) : std::nullopt;
        const auto name = textAt("name");
        std::optional<std::string> failure;
        if (folder && name) {
            failure = RSHelperFiles::createFolder(files(), *folder, *name);
        }
        return FolderRequest{current ? folder.value_or("/") : "", false, false,
                             failure.value_or("")};
    }
    if (cmd == "rm") {
        std::string failure;
        if (const auto targets = object.find("targets");
            targets != object.end() && targets->is_array()) {
            for (const auto& target : *targets) {
                if (!target.is_string()) {
                    continue;
                }
                if (const auto path = decodedPath(target.get<std::string>())) {
                    if (auto failed = RSHelperFiles::deleteFolder(files(), *path);
                        failed && failure.empty()) {
                        failure = std::move(*failed);
                    }
                }
            }
        }
        const auto current = textAt("current");
        return FolderRequest{current ? decodedPathOr(*current) : "", false, false, failure};
    }
    return FolderRequest{"", false, false};
}

void RemoteFileCommands::listFolder(const RemoteCommand& command, RemoteReplies& replies) {
    std::optional<std::vector<std::uint8_t>> answer;
    const auto refused = consoleUserRefusal();
    if (!refused) {
        if (const auto request = parseFileSystemCommand(command.text)) {
            answer = RSHelperFiles::getFileSystemData(
                files(), request->path, request->isTreeRequired, request->isInit, request->failure);
        }
    } else {
        // Nothing was read or changed: the viewer still learns why.
        answer = RSHelperFiles::failedFileSystemData("", refused->description);
    }
    if (!answer) {
        return;
    }
    const std::vector<std::uint8_t>& data = *answer;
    const std::string header = std::string(replies.isNextGen() ? "FI-FS:LI" : "FS:LI") +
                               file_texts::padded(static_cast<std::int64_t>(data.size()), 5);
    std::vector<std::uint8_t> message = file_texts::bytes(header);
    message.insert(message.end(), data.begin(), data.end());
    replies.sendMessage(command.type, command.subType, command.peer, "FI-FS:LI", message);
}

void RemoteFileCommands::openFile(const RemoteCommand& command) {
    if (file_texts::characterCount(command.text) <= limits::kFileCommandHeaderCharacters) {
        return;
    }
    const std::string path = command.text.substr(
        file_texts::byteOffset(command.text, limits::kFileCommandHeaderCharacters));
    if (environment_.openFile) {
        environment_.openFile(path);
    }
}

std::optional<Error> RemoteFileCommands::resumeUpload(const RemoteCommand& command,
                                                      RemoteReplies& replies) {
    const std::string& text = command.text;
    // The path is the viewer's, and what a viewer sends stays out of the log.
    LOG_INFO("FileSystem:ResumeUpload " + std::to_string(text.size()) + " bytes");
    Upload& upload = uploads_[&replies];
    upload.fileFullSize.reset();
    const auto length = digitsValue(file_texts::characters(text, 5, 5));
    if (!length) {
        return std::nullopt;
    }
    const auto pathLength = static_cast<std::size_t>(*length);
    upload.filePathToDownload = file_texts::characters(text, 10, pathLength);
    const auto size = digitsValue(file_texts::characters(
        text, pathLength + limits::kUploadSizeOffset, limits::kUploadSizeCharacters));
    if (!size) {
        return std::nullopt;
    }
    const std::string& path = upload.filePathToDownload;
    const auto existing = files().run("file-size", {path});
    if (!existing) {
        return existing.error();
    }
    upload.fileFullSize = *size;
    const std::int64_t offset = digitsValue(existing.value()).value_or(0);
    replies.sendBinary(file_texts::bytes(
        "FS:RU" +
        file_texts::padded(static_cast<std::int64_t>(file_texts::characterCount(path)), 5) + path +
        file_texts::padded(offset, 15)));
    return std::nullopt;
}

bool RemoteFileCommands::uploadInProgress(const RemoteReplies& session) const {
    const auto found = uploads_.find(&session);
    return found != uploads_.end() && found->second.fileFullSize.has_value();
}

void RemoteFileCommands::writeUploadChunk(const RemoteCommand& command, RemoteReplies& replies) {
    const auto found = uploads_.find(&replies);
    if (found == uploads_.end() || !found->second.fileFullSize) {
        return;
    }
    bool goesOn = false;
    if (const auto refused = consoleUserRefusal()) {
        replies.sendBinary(file_texts::uploadFailure(refused->description));
    } else {
        goesOn =
            RSHelperFiles::downloadFile(files(), command.bytes, found->second.filePathToDownload,
                                        *found->second.fileFullSize, replies);
    }
    // The viewer has been told; chunks that still come are not written.
    if (!goesOn) {
        uploads_.erase(found);
    }
}

void RemoteFileCommands::handleDownloadRequest(const DownloadMsgPayload& request,
                                               RemoteReplies& replies) {
    if (const auto failed = startDownload(request, replies)) {
        // The application is told that nothing comes, and why, rather than left waiting.
        replies.sendDownloadFailure(request.peerID, request.requestGuid, failed->description);
    }
}

std::optional<Error> RemoteFileCommands::startDownload(const DownloadMsgPayload& request,
                                                       RemoteReplies& replies) {
    // Nothing is made for a request without a console user.
    if (const auto refused = consoleUserRefusal()) {
        return refused;
    }
    const std::string& paths = request.requestedAdminFileLocations;
    const auto zipInto = [&](const std::vector<std::string>& requested) -> std::optional<Error> {
        // Every item is checked, against one bound for them all, before the zip is made.
        std::vector<std::string> items;
        std::uintmax_t counted = 0;
        for (const auto& item : requested) {
            const auto source =
                downloadSource(item, "[V2 REMOTE] File create zip error : ", counted);
            if (!source) {
                return source.error();
            }
            items.push_back(source->string());
        }
        const auto destination = createTempFolderAndCopyFile("");
        if (!destination) {
            return destination.error();
        }
        return createZipAndStartDownloading(items, *destination, request.peerID,
                                            request.requestGuid, replies);
    };
    switch (request.fileRequestType) {
        case FileRequestType::SingleFile:
            return answerWithCopy(paths, request, replies);
        case FileRequestType::FileTypeUnknown: {
            const auto kind = files().run("item-kind", {paths});
            if (!kind) {
                return kind.error();
            }
            if (kind.value() == "other") {
                return answerWithCopy(paths, request, replies);
            }
            return zipInto({paths});
        }
        case FileRequestType::SingleFolder:
        case FileRequestType::MultipleFilesFolders:
            return zipInto(StringUtil::splitAt(paths, ","));
    }
    return std::nullopt;
}

std::optional<Error> RemoteFileCommands::answerWithCopy(const std::string& sourcePath,
                                                        const DownloadMsgPayload& request,
                                                        RemoteReplies& replies) {
    const auto copy = createTempFolderAndCopyFile(sourcePath);
    if (!copy) {
        return copy.error();
    }
    // The application fetches the copy as it fetches an archive.
    replies.sendDownloadResponse(request.peerID, request.requestGuid,
                                 Url::fileURL(*copy).absoluteString());
    return std::nullopt;
}

Result<fs::path> RemoteFileCommands::downloadSource(const std::string& path,
                                                    const std::string& failureLine,
                                                    std::uintmax_t& counted) const {
    const auto checked = files().run(
        "check-source", {path, std::to_string(counted), std::to_string(limits::kMaxDownloadBytes)});
    if (!checked) {
        LOG_ERROR(failureLine + checked.error().description);
        return checked.error();
    }
    const auto fields = asuser::splitFields(checked.value());
    if (fields.size() != 2) {
        return fileError(EPROTO, "The source check gave no source");
    }
    std::uintmax_t bytes = 0;
    std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), bytes);
    counted += bytes;
    return fs::path(fields[0]);
}

Result<std::string> RemoteFileCommands::createTempFolderAndCopyFile(const std::string& sourcePath) {
    // The source is checked before anything is made, so a refused request leaves nothing behind.
    std::optional<fs::path> source;
    if (!sourcePath.empty()) {
        std::uintmax_t counted = 0;
        auto checked = downloadSource(
            sourcePath,
            "[V2 REMOTE] File Error creating temporary folder or copying file: ", counted);
        if (!checked) {
            return checked.error();
        }
        source = std::move(checked).value();
    }
    Utility::createDocumentsFolderInsideCorvaneFolder();
    const auto dataFolder = Utility::dataFolderURL();
    if (!dataFolder) {
        const std::string cause = "Corvane Vorn directory not found.";
        LOG_ERROR(cause);
        return fileError(ENOENT, cause);
    }
    const fs::path folder =
        dataFolder->filePath() / dataFolder::documents.relativePath / environment_.uuids.next();
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (!error && ::mkdir(folder.c_str(), limits::kPrivateFolderMode) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
    if (error) {
        return copyFailure(error);
    }
    const std::string user = consoleUser();
    nextGenFolders_.push_back({folder, user});
    // The folder is the user's before anything goes in: what is copied or zipped into it is
    // read and written with the user's rights, and so is theirs.
    if (const auto refused = giveToConsoleUser(folder, user)) {
        return *refused;
    }
    // Paths are the viewer's, and what a viewer sends stays out of the log.
    if (!source) {
        LOG_INFO("[V2 REMOTE] File copied to temporary folder");
        return (folder / limits::kDownloadArchiveName).string();
    }
    // The resolved source has a name of its own, so the copy lies in the request folder. Links
    // inside it are copied as links: following them could copy anything, however large.
    const fs::path copy = folder / source->filename();
    if (const auto copied =
            files().run("copy", {source->string(), copy.string()}, archiveTaskLimits());
        !copied) {
        return copyFailure(copied.error().code, copied.error().description);
    }
    LOG_INFO("[V2 REMOTE] File copied to temporary folder");
    return copy.string();
}

std::optional<Error> RemoteFileCommands::createZipAndStartDownloading(
    const std::vector<std::string>& paths, const std::string& destinationPath,
    const std::string& peerID, const std::string& requestGUID, RemoteReplies& replies) {
    std::vector<fs::path> items(paths.begin(), paths.end());
    std::vector<std::string> request = {destinationPath};
    request.insert(request.end(), paths.begin(), paths.end());
    const auto zipped = files().run("zip", request, archiveTaskLimits());
    std::optional<Error> failed;
    if (!zipped) {
        failed = zipped.error();
    } else if (!zipped.value().empty()) {
        for (const auto fraction : asuser::splitFields(zipped.value())) {
            LOG_INFO("[V2 REMOTE] File create zip progress : " + std::string(fraction));
        }
    }
    if (failed) {
        failed->description = file_texts::hidingPaths(failed->description, items);
        LOG_ERROR("[V2 REMOTE] File create zip error : " + failed->description);
        return failed;
    }
    replies.sendDownloadResponse(peerID, requestGUID,
                                 Url::fileURL(destinationPath).absoluteString());
    return std::nullopt;
}

// The fresh request folder becomes the console user's, so that the remote-support application,
// which runs as that user, can read what is put in it and nobody else can. Only the folder is
// given, while it is still empty and root's: a walk that changed owners inside a folder the user
// already holds could be steered elsewhere through links.
std::optional<Error> RemoteFileCommands::giveToConsoleUser(const fs::path& folder,
                                                           const std::string& user) const {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        LOG_ERROR("[V2 REMOTE] Unknown console user " + user);
        return fileError(ENOENT, "Unknown console user " + user);
    }
    if (::lchown(folder.c_str(), entry.pw_uid, entry.pw_gid) != 0) {
        return copyFailure(std::error_code(errno, std::generic_category()));
    }
    return std::nullopt;
}

void RemoteFileCommands::sessionEnded(const RemoteReplies& session, bool nextGen) {
    uploads_.erase(&session);
    if (!nextGen) {
        return;
    }
    // What is in a folder is its user's: removed with the same user's rights, so that links put
    // inside cannot turn the removal to other files. The folder itself lies in root's folder;
    // rmdir() removes no link and no folder that is not empty.
    for (const auto& [folder, user] : nextGenFolders_) {
        const auto emptied =
            UserFiles(environment_.userTasks, user).run("empty-folder", {folder.string()});
        if (!emptied || ::rmdir(folder.c_str()) != 0) {
            LOG_ERROR("[V2 REMOTE] Cannot remove a download folder: " +
                      (!emptied ? emptied.error().description : std::string(std::strerror(errno))));
        }
    }
    nextGenFolders_.clear();
}

}  // namespace corvane::remote_support
