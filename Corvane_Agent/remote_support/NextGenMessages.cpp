#include "Corvane_Agent/remote_support/NextGenMessages.h"

#include <array>
#include <utility>

namespace corvane::remote_support {
namespace {

template <typename Enum, std::size_t N>
using NameTable = std::array<std::pair<Enum, std::string_view>, N>;

constexpr NameTable<FlutterMsgType, 4> kTypeNames{{
    {FlutterMsgType::RemoteSupport, "RemoteSupport"},
    {FlutterMsgType::RemoteSupportDownload, "RemoteSupportDownload"},
    {FlutterMsgType::FlutterGenericMessage, "FlutterGenericMessage"},
    {FlutterMsgType::Error, "Error"},
}};

constexpr NameTable<FlutterSubMsgType, 17> kSubTypeNames{{
    {FlutterSubMsgType::FlutterGenericSubMessage, "FlutterGenericSubMessage"},
    {FlutterSubMsgType::StartRemoteSupportRequest, "StartRemoteSupportRequest"},
    {FlutterSubMsgType::StartRemoteSupportResponse, "StartRemoteSupportResponse"},
    {FlutterSubMsgType::StartRemoteSupportGenericRequest, "StartRemoteSupportGenericRequest"},
    {FlutterSubMsgType::StartRemoteSupportGenericResponse, "StartRemoteSupportGenericResponse"},
    {FlutterSubMsgType::RemoteSupportMessageRequest, "RemoteSupportMessageRequest"},
    {FlutterSubMsgType::RemoteSupportMessageResponse, "RemoteSupportMessageResponse"},
    {FlutterSubMsgType::RemoteSupportTerminalMessage, "RemoteSupportTerminalMessage"},
    {FlutterSubMsgType::RemoteSupportFileMessage, "RemoteSupportFileMessage"},
    {FlutterSubMsgType::RemoteSupportClipboardMessage, "RemoteSupportClipboardMessage"},
    {FlutterSubMsgType::RemoteSupportTaskManagerMessage, "RemoteSupportTaskManagerMessage"},
    {FlutterSubMsgType::RemoteSupportScreenMessage, "RemoteSupportScreenMessage"},
    {FlutterSubMsgType::RemoteSupportClosedMessage, "RemoteSupportClosedMessage"},
    {FlutterSubMsgType::RemoteSupportDownloadRequest, "RemoteSupportDownloadRequest"},
    {FlutterSubMsgType::RemoteSupportDownloadResponse, "RemoteSupportDownloadResponse"},
    {FlutterSubMsgType::RemoteSupportScreenInfo, "RemoteSupportScreenInfo"},
    {FlutterSubMsgType::Error, "Error"},
}};

constexpr NameTable<FileRequestType, 4> kFileRequestNames{{
    {FileRequestType::SingleFile, "SingleFile"},
    {FileRequestType::SingleFolder, "SingleFolder"},
    {FileRequestType::MultipleFilesFolders, "MultipleFilesFolders"},
    {FileRequestType::FileTypeUnknown, "FileTypeUnknown"},
}};

template <typename Enum, std::size_t N>
std::string_view nameIn(const NameTable<Enum, N>& table, Enum value) {
    for (const auto& [entry, name] : table) {
        if (entry == value) {
            return name;
        }
    }
    return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueIn(const NameTable<Enum, N>& table, std::string_view raw) {
    for (const auto& [entry, name] : table) {
        if (name == raw) {
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(FlutterMsgType type) {
    return nameIn(kTypeNames, type);
}
std::string_view rawValue(FlutterSubMsgType subType) {
    return nameIn(kSubTypeNames, subType);
}
std::string_view rawValue(FileRequestType requestType) {
    return nameIn(kFileRequestNames, requestType);
}
std::optional<FlutterMsgType> flutterMsgTypeFromRawValue(std::string_view raw) {
    return valueIn(kTypeNames, raw);
}
std::optional<FlutterSubMsgType> flutterSubMsgTypeFromRawValue(std::string_view raw) {
    return valueIn(kSubTypeNames, raw);
}
std::optional<FileRequestType> fileRequestTypeFromRawValue(std::string_view raw) {
    return valueIn(kFileRequestNames, raw);
}

}  // namespace corvane::remote_support
