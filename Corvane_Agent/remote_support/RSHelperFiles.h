#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "Corvane_Agent/remote_support/UserFiles.h"

namespace corvane {
class Clock;
namespace http {
class Session;
}
}  // namespace corvane

// The file helpers of remote support (the file part of RSHelper): folder listings for the viewer,
// folder changes, the chunks of an upload from the viewer, and the upload of a file or archive
// that the server asks for outside any session.
//
// Trust: paths come from an admitted viewer or from the management server. The agent is root, but
// every look at and change of a file is a task run as the console user (UserFiles), so that
// neither reaches what that user may not; the agent itself opens no path of theirs. A folder name
// from the viewer is one path component. Names that go into HTTP header values are escaped there.
//
// Thread-safety: the listing, folder and chunk functions run on the caller's thread (the main
// queue in a session), wait for their task there, and share no state. `uploadFile` runs on its
// caller's thread; the upload's completion runs on the HTTP session's callback queue.
// `configureUploads` may be called at any time from any thread.
namespace corvane::remote_support {

// What `parseRangeHeader` makes of a Range value.
struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int status = 0;  // 200, 206 or 416

    bool operator==(const ByteRange&) const = default;
};

// Where server-requested uploads go through and where their quick archives are made.
struct RSHelperUploads {
    // nullptr: http::Session::shared().
    std::shared_ptr<http::Session> session;
    // Names the quick archives; nullptr: the system clock. Must outlive the uploads.
    Clock* clock = nullptr;
    // Where the quick archives' folders are made (the console user must be able to write there);
    // empty: the system's temporary folder.
    std::filesystem::path archiveFolder;
    // The console user's name, "" for none: whose rights the requested files are read with.
    // Without one nothing is uploaded.
    std::function<std::string()> consoleUser;
    // Runs the file tasks as that user; none: nothing is read.
    std::shared_ptr<asuser::UserTaskRunner> userTasks;
};

class RSHelperFiles {
  public:
    // ---- Folder listings ("FS:LI") ----

    // The folder answer for `path` ("" lists the default folder), pretty-printed JSON compressed
    // with gzip framing; the plain JSON when compression fails. A non-empty `failure` (why a
    // folder change before the listing failed) goes into the answer as "error". The items are
    // read as `files`' user; links are not followed, and a listing that cannot be read at all is
    // answered as by failedFileSystemData.
    static std::vector<std::uint8_t> getFileSystemData(const UserFiles& files,
                                                       const std::string& path, bool isTreeRequired,
                                                       bool isInit,
                                                       const std::string& failure = "");
    // The answer of a listing that could not be made at all: "cwd" {}, no entries, and the
    // cause as "error".
    static std::vector<std::uint8_t> failedFileSystemData(const std::string& path,
                                                          const std::string& failure);
    // The folder of users' home folders: root folder + "/home".
    static std::filesystem::path defaultFolder();

    // Creates path + "/" + folderName (no intermediate folders) as `files`' user; a failure, and
    // a name that is not one path component, is logged and its cause returned for the viewer's
    // answer.
    static std::optional<std::string> createFolder(const UserFiles& files, const std::string& path,
                                                   const std::string& folderName);
    // Removes the item at `path` as `files`' user, a folder with its content; a failure is logged
    // and its cause returned for the viewer's answer.
    static std::optional<std::string> deleteFolder(const UserFiles& files, const std::string& path);

    // ---- Upload from the viewer ----

    // Appends one chunk to `filePath` (creating it) as `files`' user, then reports "FS:UP" + the
    // percentage of `fileFullSize` reached, and "FS:UC" + the path at exactly 100, as binary
    // messages. A chunk that cannot be written (anything but a regular file is refused: a FIFO
    // would hold the writer) is answered with "FS:UE" and the cause instead; false then: the
    // upload cannot go on.
    static bool downloadFile(const UserFiles& files, const std::vector<std::uint8_t>& byteData,
                             const std::string& filePath, std::int64_t fileFullSize,
                             RemoteReplies& socket);

    // ---- Server-requested upload ----

    static void configureUploads(RSHelperUploads uploads);
    // One existing file with `isZipAllDownloads` "false" is posted as it is; otherwise the
    // existing items of the ","-separated, percent-encoded `path` are zipped and the archive is
    // posted, then deleted. The files are read with the console user's rights. When nothing can
    // be read (no console user) or the archive cannot be made, the server gets the upload's
    // answer for an empty file.
    static void uploadFile(const std::string& guid, const std::string& path,
                           const std::string& rangeHeader, const std::string& isZipAllDownloads);
    // Posts the file to ServerPath + "/rsdownload.up?guid=" + guid with the range headers; the
    // body is streamed from the file, which the console user opens. A file that the user cannot
    // open for reading, or that is not a regular file, is posted with the same headers and an
    // empty body. `isZipfile`: the file (and its folder) is deleted once the attempt ends.
    static void uploadToQuarn(const std::string& guid, const std::string& filePath,
                              const std::string& rangeHeader, bool isZipfile);
    static ByteRange parseRangeHeader(const std::string& rangeHeader, std::int64_t fileSize);
    // A file name as the inside of a quoted header value: control characters dropped, `"` and
    // `\` written with a backslash before them.
    static std::string quotedHeaderText(const std::string& name);
};

}  // namespace corvane::remote_support
