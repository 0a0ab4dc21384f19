#include "platform/clipboard/X11Selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ClipboardLimits.h"

namespace corvane::clipboard {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A reader that went away while it was served makes protocol errors on the serving connection:
// expected, and no reason to stop.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// A lost server leaves the connection unusable; the call sees it in its poll and returns.
void keepRunning(Display*, void*) {}

Error selectionError(int code, std::string description) {
    return Error{kErrorDomain, code, std::move(description)};
}

// A connection closed when it leaves scope.
class Connection {
  public:
    explicit Connection(const std::string& name) {
        XSetErrorHandler(ignoreErrors);
        if (!name.empty()) {
            display_ = XOpenDisplay(name.c_str());
        }
        if (display_ != nullptr) {
            XSetIOErrorExitHandler(display_, keepRunning, nullptr);
        }
    }
    ~Connection() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return display_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  private:
    Display* display_ = nullptr;
};

Error noDisplay(const std::string& name) {
    return selectionError(
        ENXIO, name.empty() ? "No display" : "The display " + name + " cannot be opened");
}

Error tooLarge(std::size_t maxBytes) {
    return selectionError(
        EMSGSIZE, "The clipboard's text is larger than " + std::to_string(maxBytes) + " bytes");
}

// Waits for the next event of `display` that `wanted` accepts, until `deadline`.
template <typename Wanted>
bool nextEvent(Display* display, SteadyClock::time_point deadline, XEvent& event, Wanted wanted) {
    while (true) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (wanted(event)) {
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{ConnectionNumber(display), POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) < 0 ||
            (entry.revents & (POLLERR | POLLHUP)) != 0) {
            return false;
        }
    }
}

struct Property {
    Atom type = None;
    std::string bytes;
    // Whether more than the room given was there.
    bool overflowed = false;
};

// Reads and deletes `property` of `window`, at most `room` bytes of it: the server keeps the rest
// (and says how much), so that nothing beyond the room reaches this process.
Property takeProperty(Display* display, Window window, Atom property, std::size_t room) {
    Property result;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Lengths count 32-bit units; one more than the room shows whether the value is larger.
    const long units = static_cast<long>(room / 4 + 1);
    if (XGetWindowProperty(display, window, property, 0, units, True, AnyPropertyType, &result.type,
                           &format, &count, &after, &data) != Success) {
        return result;
    }
    if (data != nullptr) {
        if (format == 8) {
            result.bytes.assign(reinterpret_cast<const char*>(data), count);
        }
        XFree(data);
    }
    result.overflowed = after > 0 || result.bytes.size() > room;
    return result;
}

}  // namespace

Result<std::string> readSelection(const std::string& displayName, std::size_t maxBytes,
                                  std::chrono::milliseconds ownerAnswerTime) {
    const Connection connection(displayName);
    Display* display = connection.get();
    if (display == nullptr) {
        return noDisplay(displayName);
    }
    const Atom clipboard = connection.atom("CLIPBOARD");
    const Atom incremental = connection.atom("INCR");
    const Atom destination = connection.atom("CORVANE_CLIPBOARD");
    if (XGetSelectionOwner(display, clipboard) == None) {
        return std::string();
    }
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const auto deadline = SteadyClock::now() + ownerAnswerTime;
    XEvent event;
    const auto timedOut = selectionError(ETIMEDOUT, "The clipboard's owner did not answer in time");
    for (const Atom target : {connection.atom("UTF8_STRING"), XA_STRING}) {
        XConvertSelection(display, clipboard, target, destination, window, CurrentTime);
        XFlush(display);
        if (!nextEvent(display, deadline, event, [&](const XEvent& candidate) {
                return candidate.type == SelectionNotify &&
                       candidate.xselection.requestor == window;
            })) {
            return timedOut;
        }
        if (event.xselection.property == None) {
            continue;
        }
        Property first = takeProperty(display, window, destination, maxBytes);
        if (first.overflowed) {
            return tooLarge(maxBytes);
        }
        if (first.type != incremental) {
            return std::move(first.bytes);
        }
        // Deleting the INCR property asked for the first piece; each deletion asks for the next,
        // and an empty piece ends the text.
        std::string text;
        while (true) {
            if (!nextEvent(display, deadline, event, [&](const XEvent& candidate) {
                    return candidate.type == PropertyNotify &&
                           candidate.xproperty.window == window &&
                           candidate.xproperty.atom == destination &&
                           candidate.xproperty.state == PropertyNewValue;
                })) {
                return timedOut;
            }
            const Property piece =
                takeProperty(display, window, destination, maxBytes - text.size());
            if (piece.overflowed) {
                return tooLarge(maxBytes);
            }
            if (piece.bytes.empty()) {
                return text;
            }
            text += piece.bytes;
        }
    }
    return std::string();
}

Result<bool> clearSelection(const std::string& displayName) {
    const Connection connection(displayName);
    if (connection.get() == nullptr) {
        return noDisplay(displayName);
    }
    XSetSelectionOwner(connection.get(), connection.atom("CLIPBOARD"), None, CurrentTime);
    XSync(connection.get(), False);
    return true;
}

namespace {

// Serves one owned selection on its connection.
class SelectionServer {
  public:
    SelectionServer(Display* display, const Connection& connection, std::string text)
        : display_(display),
          text_(std::move(text)),
          clipboard_(connection.atom("CLIPBOARD")),
          targets_(connection.atom("TARGETS")),
          utf8_(connection.atom("UTF8_STRING")),
          textAtom_(connection.atom("TEXT")),
          incremental_(connection.atom("INCR")) {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    }

    bool take() {
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        const bool owning = XGetSelectionOwner(display_, clipboard_) == window_;
        XSync(display_, False);
        return owning;
    }

    void serveUntil(SteadyClock::time_point end) {
        while (true) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
                    return;
                }
                handle(event);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
            if (left.count() <= 0) {
                return;
            }
            pollfd entry{ConnectionNumber(display_), POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left.count()));
            if ((ready < 0 && errno != EINTR) || (entry.revents & (POLLERR | POLLHUP)) != 0) {
                return;
            }
        }
    }

  private:
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::size_t offset = 0;
    };

    void handle(const XEvent& event) {
        if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            continueTransfer(event.xproperty.window, event.xproperty.atom);
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = request.display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        // Clients of the old protocol name no property: the target stands for it.
        const Atom property = request.property == None ? request.target : request.property;
        if (request.selection == clipboard_) {
            if (request.target == targets_) {
                const Atom offered[] = {targets_, utf8_, XA_STRING, textAtom_};
                XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 4);
                reply.xselection.property = property;
            } else if (request.target == utf8_ || request.target == XA_STRING ||
                       request.target == textAtom_) {
                const Atom type = request.target == textAtom_ ? utf8_ : request.target;
                if (text_.size() > kIncrementalChunkBytes) {
                    XSelectInput(display_, request.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(text_.size());
                    XChangeProperty(display_, request.requestor, property, incremental_, 32,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                                    1);
                    std::erase_if(transfers_, [&](const Transfer& transfer) {
                        return transfer.requestor == request.requestor &&
                               transfer.property == property;
                    });
                    transfers_.push_back({request.requestor, property, type, 0});
                } else {
                    XChangeProperty(display_, request.requestor, property, type, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text_.data()),
                                    static_cast<int>(text_.size()));
                }
                reply.xselection.property = property;
            }
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    void continueTransfer(Window requestor, Atom property) {
        const auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (found == transfers_.end()) {
            return;
        }
        const std::size_t size = std::min(kIncrementalChunkBytes, text_.size() - found->offset);
        XChangeProperty(display_, requestor, property, found->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data() + found->offset),
                        static_cast<int>(size));
        found->offset += size;
        if (size == 0) {
            XSelectInput(display_, requestor, NoEventMask);
            transfers_.erase(found);
        }
        XFlush(display_);
    }

    Display* const display_;
    const std::string text_;
    const Atom clipboard_, targets_, utf8_, textAtom_, incremental_;
    Window window_ = None;
    std::vector<Transfer> transfers_;
};

}  // namespace

Result<bool> serveSelection(const std::string& displayName, const std::string& text,
                            const std::function<void()>& owned,
                            std::chrono::milliseconds serveTime) {
    const Connection connection(displayName);
    if (connection.get() == nullptr) {
        return noDisplay(displayName);
    }
    SelectionServer server(connection.get(), connection, text);
    if (!server.take()) {
        return selectionError(EBUSY, "The clipboard could not be taken");
    }
    owned();
    server.serveUntil(SteadyClock::now() + serveTime);
    return true;
}

}  // namespace corvane::clipboard
