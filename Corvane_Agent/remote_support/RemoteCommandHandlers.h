#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/remote_support/NextGenMessages.h"
#include "platform/dispatch/DispatchQueue.h"

// What a session hands to the screen, input, file, clipboard, process and terminal services, and
// how they answer. Every member is called on the session's queue (its service's serial queue, never
// the main queue), one command at a time; a handler that answers later posts its answer to that
// queue (RemoteReplies::repliesQueue).
//
// Trust: a command comes from a viewer the session's consent step admitted; its payload is still
// outside input that each handler checks.
namespace corvane::remote_support {

// One viewer command: its five-character code (empty for texts shorter than five characters),
// the whole text, its bytes and, on the V2 link, the message's types and the sending peer.
struct RemoteCommand {
    FlutterMsgType type = FlutterMsgType::FlutterGenericMessage;
    FlutterSubMsgType subType = FlutterSubMsgType::FlutterGenericSubMessage;
    std::string peer;
    std::string code;
    std::string text;
    std::vector<std::uint8_t> bytes;
};

// The screen and input state of one session, filled in by the services on first use: the scale
// step, rotation and JPEG factor of its frames, its click sequence, the keys it holds pressed
// and whether its typing has been logged.
struct SessionMediaState {
    bool screenStarted = false;
    int screenCompression = 10;
    int screenRotation = 0;
    float compressionlevel = 0.9f;
    std::optional<std::chrono::system_clock::time_point> lastClickTime;
    int clickCount = 0;
    std::set<int> pressedKeys;
    // Whether the log has said that this session typed: it says so once, and never which keys.
    bool keyInputLogged = false;
    // The kinds of line this session's log holds already. A line per message would give away the
    // rhythm and count of what a viewer types, so each kind is logged once per session, without
    // lengths or content.
    std::set<std::string, std::less<>> loggedKinds;
    bool firstOfKind(std::string_view kind) { return loggedKinds.emplace(kind).second; }
};

// The answers a handler may give: a binary frame on the socket that carried the command, or a
// reply in the transport's own framing (the data alone on the relay; a V2 message of the
// command's sub-type to its peer on the V2 link).
class RemoteReplies {
  public:
    virtual ~RemoteReplies() = default;
    virtual bool isNextGen() const = 0;
    virtual void sendBinary(const std::vector<std::uint8_t>& bytes) = 0;
    virtual void sendMessage(FlutterMsgType type, FlutterSubMsgType subType,
                             const std::string& peerId, const std::string& code,
                             const std::vector<std::uint8_t>& data) = 0;
    // The same replies for an answer given later; expired once the session has gone.
    virtual std::weak_ptr<RemoteReplies> laterReplies() { return {}; }
    // The queue the session answers on, where a later answer is given too; none when the
    // session takes no later answers.
    virtual std::shared_ptr<DispatchQueue> repliesQueue() { return nullptr; }
    // What the screen and input services keep for this session between its commands; none when
    // the session keeps nothing (the services then keep one state for all such sessions).
    virtual SessionMediaState* mediaState() { return nullptr; }
    // V2 only: tells the application where the file or archive of a download request lies.
    virtual void sendDownloadResponse(const std::string& peerId, const std::string& requestGuid,
                                      const std::string& currentFileLocation) {
        (void)peerId, (void)requestGuid, (void)currentFileLocation;
    }
    // V2 only: tells the application that a download request gives nothing, and why.
    virtual void sendDownloadFailure(const std::string& peerId, const std::string& requestGuid,
                                     const std::string& cause) {
        (void)peerId, (void)requestGuid, (void)cause;
    }
};

// "RS:SU", "RS:SA", "RS:RT", "RS:CR" and the V2 screen information.
class ScreenCommands {
  public:
    virtual ~ScreenCommands() = default;
    virtual void handleScreenCommand(const RemoteCommand& command, RemoteReplies& replies) = 0;
};

// Pointer, click, drag, keyboard and wheel commands.
class InputCommands {
  public:
    virtual ~InputCommands() = default;
    virtual void handleInputCommand(const RemoteCommand& command, RemoteReplies& replies) = 0;
    // Releases one virtual key, so that no key stays held from an earlier session.
    virtual void keyUp(int virtualKeyCode) = 0;
};

// Folder listings, uploads from the viewer, opening files and download requests.
class FileCommands {
  public:
    virtual ~FileCommands() = default;
    virtual void handleFileCommand(const RemoteCommand& command, RemoteReplies& replies) = 0;
    // Whether a viewer of this session announced an upload ("FS:RU") whose chunks may come.
    virtual bool uploadInProgress(const RemoteReplies& session) const = 0;
    virtual void writeUploadChunk(const RemoteCommand& command, RemoteReplies& replies) = 0;
    // A V2 download request, field by field.
    virtual void handleDownloadRequest(const DownloadMsgPayload& request,
                                       RemoteReplies& replies) = 0;
    // The session's socket ended: what was kept for it goes.
    virtual void sessionEnded(const RemoteReplies& session, bool nextGen) {
        (void)session, (void)nextGen;
    }
};

// Pasteboard commands.
class ClipboardCommands {
  public:
    virtual ~ClipboardCommands() = default;
    virtual void handleClipboardCommand(const RemoteCommand& command, RemoteReplies& replies) = 0;
    // A session's socket ended: a text a viewer set stops being served.
    virtual void sessionClosed() {}
};

// The process list and quit requests.
class ProcessCommands {
  public:
    virtual ~ProcessCommands() = default;
    virtual void handleProcessCommand(const RemoteCommand& command, RemoteReplies& replies) = 0;
};

// One shell of a session, with a pseudo-terminal.
class Terminal {
  public:
    virtual ~Terminal() = default;
    // Keyboard input, as the viewer typed it.
    virtual void write(const std::vector<std::uint8_t>& bytes) = 0;
    // "TM:RS" and its size fields.
    virtual void handleTerminalSize(const std::string& command) = 0;
    // Ends the shell's process; nothing when it has ended already.
    virtual void terminate() = 0;
};

class TerminalFactory {
  public:
    virtual ~TerminalFactory() = default;
    // `output` receives what the shell prints, on any thread, until the terminal is released.
    virtual std::shared_ptr<Terminal> createTerminal(
        std::function<void(const std::vector<std::uint8_t>&)> output) = 0;
};

// The services a session hands commands to; the wiring sets every one.
struct RemoteCommandHandlers {
    std::shared_ptr<ScreenCommands> screen;
    std::shared_ptr<InputCommands> input;
    std::shared_ptr<FileCommands> files;
    std::shared_ptr<ClipboardCommands> clipboard;
    std::shared_ptr<ProcessCommands> processes;
    std::shared_ptr<TerminalFactory> terminals;
};

}  // namespace corvane::remote_support
