#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

// The viewer's clipboard commands: "CB:ST" sets the desktop's clipboard one second later, "CB:GT"
// answers with its text, "CB:CT" clears it. The delayed writes run on the queue given, in the
// order of their commands: a write waits on the user's display (within the clipboard's bounds), so
// the wiring gives a queue of its own, never the main queue. The clipboard text is the viewer's and
// is never logged.
namespace corvane::remote_support {

// The number of characters (extended grapheme clusters) of UTF-8 `text`.
std::size_t clipboardCharacterCount(std::string_view text);

class RSHelperClipboard : public ClipboardCommands {
  public:
    RSHelperClipboard(std::shared_ptr<clipboard::Clipboard> pasteboard, Clock& clock,
                      std::shared_ptr<DispatchQueue> writes);
    void handleClipboardCommand(const RemoteCommand& command, RemoteReplies& replies) override;
    void sessionClosed() override;

    // The clipboard's text; "" (and a log line) when it cannot be read.
    std::string getPasteboardString();
    // Schedules the write of `text` unless the clipboard holds it already.
    void updatePasteboard(const std::string& text);

  private:
    const std::shared_ptr<clipboard::Clipboard> pasteboard_;
    Clock& clock_;
    const std::shared_ptr<DispatchQueue> writes_;
};

}  // namespace corvane::remote_support
