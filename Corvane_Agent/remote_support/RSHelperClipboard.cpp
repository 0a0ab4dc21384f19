#include "Corvane_Agent/remote_support/RSHelperClipboard.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstdio>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"

namespace corvane::remote_support {
namespace {

// The command code and five characters come before the text of "CB:ST".
constexpr std::size_t kClipboardTextOffset = 10;

std::vector<std::uint8_t> clipboardReply(bool nextGen, const std::string& text) {
    char count[32];
    std::snprintf(count, sizeof count, "%05zu", clipboardCharacterCount(text));
    const std::string message = std::string(nextGen ? "CB-CB:CD" : "CB:CD") + count + text;
    return {message.begin(), message.end()};
}

}  // namespace

std::size_t clipboardCharacterCount(std::string_view text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        return static_cast<std::size_t>(unicode.countChar32());
    }
    characters->setText(unicode);
    std::size_t count = 0;
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

RSHelperClipboard::RSHelperClipboard(std::shared_ptr<clipboard::Clipboard> pasteboard, Clock& clock,
                                     std::shared_ptr<DispatchQueue> writes)
    : pasteboard_(std::move(pasteboard)), clock_(clock), writes_(std::move(writes)) {}

void RSHelperClipboard::handleClipboardCommand(const RemoteCommand& command,
                                               RemoteReplies& replies) {
    if (command.code == "CB:ST") {
        // Shorter commands carry no text at all; they are ignored.
        if (command.text.size() >= kClipboardTextOffset) {
            updatePasteboard(command.text.substr(kClipboardTextOffset));
        }
    } else if (command.code == "CB:GT") {
        const auto message = clipboardReply(replies.isNextGen(), getPasteboardString());
        replies.sendBinary(message);
        replies.sendMessage(command.type, command.subType, command.peer, "CB-CB:CD", message);
    } else if (command.code == "CB:CT") {
        if (const auto cleared = pasteboard_->clear(); !cleared) {
            LOG_INFO("Clipboard not cleared: " + errorDescription(cleared.error()));
        }
    }
}

void RSHelperClipboard::sessionClosed() {
    pasteboard_->releaseOwnership();
}

std::string RSHelperClipboard::getPasteboardString() {
    auto text = pasteboard_->text();
    if (!text) {
        LOG_INFO("Clipboard not read: " + errorDescription(text.error()));
        return "";
    }
    return std::move(text).value();
}

void RSHelperClipboard::updatePasteboard(const std::string& text) {
    if (getPasteboardString() == text) {
        return;
    }
    // The handler lives as long as the wiring; the pasteboard is held by the write itself.
    writes_->asyncAfter(clock_, limits::kPasteboardWriteDelay, [pasteboard = pasteboard_, text] {
        if (const auto written = pasteboard->setText(text); !written) {
            LOG_INFO("Clipboard not written: " + errorDescription(written.error()));
        }
    });
}

}  // namespace corvane::remote_support
