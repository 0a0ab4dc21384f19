#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/WakeEvent.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ClipboardLimits.h"

namespace corvane::clipboard {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The connections of this layer: their protocol errors (a reader that went away while it was
// served) are expected and ignored; those of other connections go to the handler before ours.
std::mutex connectionsMutex;
std::set<Display*> clipboardConnections;  // guarded by connectionsMutex
XErrorHandler errorHandlerBefore = nullptr;

int ignoreOwnErrors(Display* display, XErrorEvent* error) {
    {
        std::lock_guard lock(connectionsMutex);
        if (clipboardConnections.count(display) != 0) {
            return 0;
        }
    }
    return errorHandlerBefore != nullptr ? errorHandlerBefore(display, error) : 0;
}

// A lost server leaves the connection unusable; the process goes on.
void keepRunning(Display*, void*) {}

Display* openConnection(const std::string& name) {
    static std::once_flag installed;
    std::call_once(installed, [] { errorHandlerBefore = XSetErrorHandler(ignoreOwnErrors); });
    if (name.empty()) {
        return nullptr;
    }
    Display* display = XOpenDisplay(name.c_str());
    if (display != nullptr) {
        XSetIOErrorExitHandler(display, keepRunning, nullptr);
        std::lock_guard lock(connectionsMutex);
        clipboardConnections.insert(display);
    }
    return display;
}

void closeConnection(Display* display) {
    {
        std::lock_guard lock(connectionsMutex);
        clipboardConnections.erase(display);
    }
    XCloseDisplay(display);
}

Error noDisplay(const std::string& name) {
    return Error{kErrorDomain, 1,
                 name.empty() ? "No display" : "The display " + name + " cannot be opened"};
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
};

// Reads and deletes `property` of `window`.
Property takeProperty(Display* display, Window window, Atom property) {
    Property result;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
        return result;
    }
    result.type = type;
    if (data != nullptr) {
        if (format == 8) {
            result.bytes.assign(reinterpret_cast<const char*>(data), count);
        }
        XFree(data);
    }
    return result;
}

Result<std::string> convertSelection(Display* display) {
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom incremental = XInternAtom(display, "INCR", False);
    const Atom destination = XInternAtom(display, "CORVANE_CLIPBOARD", False);
    if (XGetSelectionOwner(display, clipboard) == None) {
        return std::string();
    }
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const auto deadline = SteadyClock::now() + kReadTimeout;
    XEvent event;
    const auto timedOut = Error{kErrorDomain, 2, "The clipboard's owner did not answer in time"};
    for (const Atom target : {XInternAtom(display, "UTF8_STRING", False), XA_STRING}) {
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
        Property first = takeProperty(display, window, destination);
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
            const Property piece = takeProperty(display, window, destination);
            if (piece.bytes.empty()) {
                return text;
            }
            text += piece.bytes;
        }
    }
    return std::string();
}

}  // namespace

// The thread that owns the selection, with its own connection (used by that thread only).
struct X11Clipboard::Owner {
    enum class Kind { set, clear, stop };
    struct Command {
        Kind kind;
        std::string text;
    };
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::string text;
        std::size_t offset = 0;
    };

    Owner(Display* connection, std::string name)
        : display(connection), displayName(std::move(name)) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        targets = XInternAtom(display, "TARGETS", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        textAtom = XInternAtom(display, "TEXT", False);
        incremental = XInternAtom(display, "INCR", False);
        XFlush(display);
        thread = std::thread([this] { run(); });
    }
    ~Owner() {
        send({Kind::stop, {}}, std::chrono::milliseconds::zero());
        thread.join();
        if (alive) {
            closeConnection(display);
        }
    }

    // Queues a command and waits up to `wait` for the thread to have carried it out.
    bool send(Command command, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        const unsigned long ticket = ++queued;
        commands.push_back(std::move(command));
        if (!wake.raise()) {
            return false;
        }
        return changed.wait_for(lock, wait, [&] { return done >= ticket || !alive; }) && alive;
    }

    void run() {
        while (true) {
            std::deque<Command> work;
            {
                std::lock_guard lock(mutex);
                work.swap(commands);
            }
            for (auto& command : work) {
                if (command.kind == Kind::stop) {
                    return;
                }
                carryOut(command);
                std::lock_guard lock(mutex);
                ++done;
                changed.notify_all();
            }
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            pollfd entries[2] = {{ConnectionNumber(display), POLLIN, 0},
                                 {wake.descriptor(), POLLIN, 0}};
            if (poll(entries, 2, -1) < 0) {
                continue;
            }
            if ((entries[1].revents & POLLIN) != 0) {
                wake.drain();
            }
            if ((entries[0].revents & (POLLERR | POLLHUP)) != 0) {
                {
                    std::lock_guard lock(mutex);
                    alive = false;
                    changed.notify_all();
                }
                waitForStop();
                return;
            }
        }
    }

    // The server has gone: commands fail at once (they see `alive` false) until the stop.
    void waitForStop() {
        while (true) {
            pollfd entry{wake.descriptor(), POLLIN, 0};
            poll(&entry, 1, -1);
            wake.drain();
            std::lock_guard lock(mutex);
            for (const auto& command : commands) {
                if (command.kind == Kind::stop) {
                    return;
                }
            }
            commands.clear();
        }
    }

    void carryOut(const Command& command) {
        transfers.clear();
        if (command.kind == Kind::set) {
            text = command.text;
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
        } else {
            text.clear();
            XSetSelectionOwner(display, clipboard, None, CurrentTime);
        }
        owning = XGetSelectionOwner(display, clipboard) == window;
        XSync(display, False);
    }

    void handle(const XEvent& event) {
        if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
            owning = false;
            text.clear();
            transfers.clear();
        } else if (event.type == SelectionRequest) {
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
        if (owning && request.selection == clipboard) {
            if (request.target == targets) {
                const Atom offered[] = {targets, utf8, XA_STRING, textAtom};
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 4);
                reply.xselection.property = property;
            } else if (request.target == utf8 || request.target == XA_STRING ||
                       request.target == textAtom) {
                const Atom type = request.target == textAtom ? utf8 : request.target;
                if (text.size() > kIncrementalChunkBytes) {
                    XSelectInput(display, request.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(text.size());
                    XChangeProperty(display, request.requestor, property, incremental, 32,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                                    1);
                    std::erase_if(transfers, [&](const Transfer& transfer) {
                        return transfer.requestor == request.requestor &&
                               transfer.property == property;
                    });
                    transfers.push_back({request.requestor, property, type, text, 0});
                } else {
                    XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
                }
                reply.xselection.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    void continueTransfer(Window requestor, Atom property) {
        const auto found = std::find_if(transfers.begin(), transfers.end(), [&](const auto& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (found == transfers.end()) {
            return;
        }
        const std::size_t size =
            std::min(kIncrementalChunkBytes, found->text.size() - found->offset);
        XChangeProperty(display, requestor, property, found->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(found->text.data() + found->offset),
                        static_cast<int>(size));
        found->offset += size;
        if (size == 0) {
            XSelectInput(display, requestor, NoEventMask);
            transfers.erase(found);
        }
        XFlush(display);
    }

    Display* const display;
    const std::string displayName;
    const WakeEvent wake;
    Window window = None;
    Atom clipboard = None, targets = None, utf8 = None, textAtom = None, incremental = None;
    // Owned by the thread.
    std::string text;
    bool owning = false;
    std::vector<Transfer> transfers;
    // Guards the fields below.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Command> commands;
    unsigned long queued = 0;
    unsigned long done = 0;
    bool alive = true;
    std::thread thread;
};

}  // namespace corvane::clipboard

namespace corvane::clipboard {

X11Clipboard::X11Clipboard(std::function<std::string()> displayName)
    : displayName_(std::move(displayName)) {}

X11Clipboard::~X11Clipboard() = default;

Result<X11Clipboard::Owner*> X11Clipboard::owner() {
    const std::string name = displayName_ ? displayName_() : std::string();
    std::lock_guard lock(mutex_);
    if (owner_) {
        bool alive = false;
        {
            std::lock_guard ownerLock(owner_->mutex);
            alive = owner_->alive;
        }
        if (alive && owner_->displayName == name) {
            return owner_.get();
        }
        owner_.reset();
    }
    Display* display = openConnection(name);
    if (display == nullptr) {
        return noDisplay(name);
    }
    owner_ = std::make_unique<Owner>(display, name);
    return owner_.get();
}

Result<std::string> X11Clipboard::text() {
    const std::string name = displayName_ ? displayName_() : std::string();
    Display* display = openConnection(name);
    if (display == nullptr) {
        return noDisplay(name);
    }
    auto text = convertSelection(display);
    closeConnection(display);
    return text;
}

Result<bool> X11Clipboard::setText(const std::string& text) {
    const auto owner = this->owner();
    if (!owner) {
        return owner.error();
    }
    if (!owner.value()->send({Owner::Kind::set, text}, kOwnTimeout)) {
        return Error{kErrorDomain, 3, "The clipboard could not be taken"};
    }
    return true;
}

Result<bool> X11Clipboard::clear() {
    const auto owner = this->owner();
    if (!owner) {
        return owner.error();
    }
    if (!owner.value()->send({Owner::Kind::clear, {}}, kOwnTimeout)) {
        return Error{kErrorDomain, 3, "The clipboard could not be cleared"};
    }
    return true;
}

}  // namespace corvane::clipboard
