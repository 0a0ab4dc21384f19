#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "Corvane_Agent/remote_support/UserFiles.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "platform/base/Result.h"

// The file service of remote-support sessions: "FS:LI" listings and folder changes, "FS:OP",
// uploads from the viewer ("FS:RU" and its chunks) and the V2 link's download requests, whose
// copies and archives are made in per-request folders of the data folder's "Documents".
//
// Trust: commands come from an admitted viewer (the dispatcher checks consent). The agent is root,
// but a viewer lists, reads, writes, creates and deletes only what the console user may: every
// file command is a task run as that user (UserFiles), and without a console user none is
// carried out. The sessions' queue waits for a task only up to the task's time limit: a task opens
// nothing that could hold it (FIFOs and devices are refused). Opening a file is left to the
// workspace, which runs the opener as the console user. A listing, folder change, upload or
// download request that cannot be carried out is still answered, with the cause: a listing with
// "error", an upload with "FS:UE", a download with an empty location and "error". Each download
// folder is 0700 and the console user's (the remote-support application runs as that user), and the
// folders made for the V2 link are removed when the link ends.
//
// Thread-safety: the sessions' queue only (never the main queue), as the dispatcher calls it.
namespace corvane::remote_support {

struct RemoteFileEnvironment {
    // Opens a file with its default application; none opens nothing.
    std::function<void(const std::filesystem::path&)> openFile;
    // The console user's name, "" for none: whose rights the commands act with, and owner of the
    // download folders.
    std::function<std::string()> consoleUser;
    // Runs the file tasks as that user; none: no command is carried out.
    std::shared_ptr<asuser::UserTaskRunner> userTasks;
    UuidSource uuids = UuidSource::random();
};

// What `parseFileSystemCommand` says to list.
struct FolderRequest {
    std::string path;  // "" lists the default folder
    bool isTreeRequired = false;
    bool isInit = false;
    // Why a "mkdir" or "rm" before the listing failed; "" when it did not.
    std::string failure = "";

    bool operator==(const FolderRequest&) const = default;
};

class RemoteFileCommands : public FileCommands {
  public:
    explicit RemoteFileCommands(RemoteFileEnvironment environment);

    void handleFileCommand(const RemoteCommand& command, RemoteReplies& replies) override;
    bool uploadInProgress(const RemoteReplies& session) const override;
    void writeUploadChunk(const RemoteCommand& command, RemoteReplies& replies) override;
    void handleDownloadRequest(const DownloadMsgPayload& request, RemoteReplies& replies) override;
    void sessionEnded(const RemoteReplies& session, bool nextGen) override;

    // Reads the JSON after the first 10 characters of an "FS:LI" text, carries out "mkdir" and
    // "rm" and says what to list; none for a text that asks for nothing (too short, or an "open"
    // with wrongly typed fields).
    std::optional<FolderRequest> parseFileSystemCommand(const std::string& text);
    // The path of "vorn_temp.zip" in a new folder ("" source), or of the source's copy there.
    Result<std::string> createTempFolderAndCopyFile(const std::string& sourcePath);
    // Zips `paths` into `destinationPath` and tells the application where the archive lies; the
    // cause, logged, when it cannot.
    std::optional<Error> createZipAndStartDownloading(const std::vector<std::string>& paths,
                                                      const std::string& destinationPath,
                                                      const std::string& peerID,
                                                      const std::string& requestGUID,
                                                      RemoteReplies& replies);

  private:
    struct Upload {
        std::string filePathToDownload;
        std::optional<std::int64_t> fileFullSize;
    };

    void listFolder(const RemoteCommand& command, RemoteReplies& replies);
    void openFile(const RemoteCommand& command);
    // The cause, when the file's size could not be asked for.
    std::optional<Error> resumeUpload(const RemoteCommand& command, RemoteReplies& replies);
    // Each of these answers a download request when it can, and otherwise returns the cause,
    // logged, for the failure answer.
    std::optional<Error> startDownload(const DownloadMsgPayload& request, RemoteReplies& replies);
    std::optional<Error> answerWithCopy(const std::string& sourcePath,
                                        const DownloadMsgPayload& request, RemoteReplies& replies);
    // The checked source of a download (download_sources::check, as the console user),
    // its bytes added to the request's `counted`; refused, logged after `failureLine`, otherwise.
    Result<std::filesystem::path> downloadSource(const std::string& path,
                                                 const std::string& failureLine,
                                                 std::uintmax_t& counted) const;
    std::optional<Error> giveToConsoleUser(const std::filesystem::path& folder,
                                           const std::string& user) const;
    std::string consoleUser() const;
    UserFiles files() const;
    // Why nothing can be done as the console user (none at the console, or an unknown one),
    // logged; none when the commands may go on.
    std::optional<Error> consoleUserRefusal() const;

    const RemoteFileEnvironment environment_;
    std::map<const RemoteReplies*, Upload> uploads_;
    // Request folders made for the V2 link, with the user they were made for; removed when the
    // link ends.
    std::vector<std::pair<std::filesystem::path, std::string>> nextGenFolders_;
};

}  // namespace corvane::remote_support
