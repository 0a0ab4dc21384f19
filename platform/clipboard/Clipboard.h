#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/Result.h"

// The desktop's clipboard as plain UTF-8 text.
namespace corvane::clipboard {

inline constexpr const char* kErrorDomain = "Clipboard";

// Implementations may be called from any thread.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // The clipboard's text; "" when it holds none. Errors: no display, or no answer in time.
    virtual Result<std::string> text() = 0;
    // The clipboard holds `text` from now on. Errors: no display.
    virtual Result<bool> setText(const std::string& text) = 0;
    // The clipboard holds nothing. Errors: no display.
    virtual Result<bool> clear() = 0;
};

// The CLIPBOARD selection of the X display `displayName` names (asked at each call: "" is none).
// Writing makes a thread of this object own the selection on a connection of its own; it serves
// the text as UTF8_STRING (and STRING, TEXT), lists them for TARGETS and hands large texts over
// in pieces (INCR). Reading converts the selection on a connection of the call's own and waits
// at most ClipboardLimits' time. What was written is lost with the object or the X server.
class X11Clipboard : public Clipboard {
  public:
    explicit X11Clipboard(std::function<std::string()> displayName);
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    Result<std::string> text() override;
    Result<bool> setText(const std::string& text) override;
    Result<bool> clear() override;

  private:
    struct Owner;
    // Starts the owner thread on the display when none runs (or it lost its server).
    Result<Owner*> owner();

    const std::function<std::string()> displayName_;
    // Guards owner_; taken before any lock of the owner.
    std::mutex mutex_;
    std::unique_ptr<Owner> owner_;
};

}  // namespace corvane::clipboard
