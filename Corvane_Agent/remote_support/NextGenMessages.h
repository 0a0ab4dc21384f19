#pragma once

#include <optional>
#include <string>
#include <string_view>

// The V2 link's message lists and payload records: what the agent and the local remote-support
// application exchange inside the enciphered envelope. Raw texts equal the case names.
namespace corvane::remote_support {

enum class FlutterMsgType { RemoteSupport, RemoteSupportDownload, FlutterGenericMessage, Error };

// The order is part of the format.
enum class FlutterSubMsgType {
    FlutterGenericSubMessage,
    StartRemoteSupportRequest,
    StartRemoteSupportResponse,
    StartRemoteSupportGenericRequest,
    StartRemoteSupportGenericResponse,
    RemoteSupportMessageRequest,
    RemoteSupportMessageResponse,
    RemoteSupportTerminalMessage,
    RemoteSupportFileMessage,
    RemoteSupportClipboardMessage,
    RemoteSupportTaskManagerMessage,
    RemoteSupportScreenMessage,
    RemoteSupportClosedMessage,
    RemoteSupportDownloadRequest,
    RemoteSupportDownloadResponse,
    RemoteSupportScreenInfo,
    Error,
};

enum class FileRequestType { SingleFile, SingleFolder, MultipleFilesFolders, FileTypeUnknown };

std::string_view rawValue(FlutterMsgType type);
std::string_view rawValue(FlutterSubMsgType subType);
std::string_view rawValue(FileRequestType requestType);
std::optional<FlutterMsgType> flutterMsgTypeFromRawValue(std::string_view raw);
std::optional<FlutterSubMsgType> flutterSubMsgTypeFromRawValue(std::string_view raw);
std::optional<FileRequestType> fileRequestTypeFromRawValue(std::string_view raw);

// A viewer's download request, field by field: paths and GUIDs may hold "+", so the handler reads
// these rather than splitting the composed message text.
struct DownloadMsgPayload {
    std::string message;
    std::string peerID;  // key "peerId"
    std::string requestedAdminFileLocations;
    std::string requestGuid;
    FileRequestType fileRequestType = FileRequestType::FileTypeUnknown;

    bool operator==(const DownloadMsgPayload&) const = default;
};

// A received frame decoded into what the session dispatches on. For the generic sub-type `peer`
// is the tag "RemotePermission" or empty; for a decoding failure type and sub-type are `Error`
// and `peer` holds the decoder's description.
struct DecodedV2Message {
    FlutterMsgType type = FlutterMsgType::Error;
    FlutterSubMsgType subType = FlutterSubMsgType::Error;
    std::string peer;
    std::string message;
    // Only for `RemoteSupportDownloadRequest`.
    std::optional<DownloadMsgPayload> download;

    bool operator==(const DecodedV2Message&) const = default;
};

}  // namespace corvane::remote_support
