#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/asuser/UserTaskRunner.h"
#include "platform/base/Result.h"
#include "platform/process/SelfExec.h"
#include "platform/ui/SeatSession.h"

// An agent that started without a display (the system service starts before anyone signs in)
// runs headless until seat0 gets an active graphical session; it then ends this run as a quit
// would and starts its own program again on that session's display, so that its windows, tray
// icon and notifications reach the console user.
//
// The session's environment is its leader's (a folder shaped like /proc gives it):
// `DISPLAY` is the session's own, else the leader's (XWayland's in a Wayland session);
// `XAUTHORITY` a root-only copy of the leader's file, else of the session user's home +
// "/.Xauthority", either only when it is a file of that user: the file is read by the user worker
// as that user (a regular file, bounded), never opened as root, for the user may swap it for a
// FIFO or a link to a root-only file at any time; a session whose authority cannot be read so
// stays headless, logged once; `DBUS_SESSION_BUS_ADDRESS` the leader's when it is a
// "unix:path=" socket of that user, else the user's bus under /run/user (the user sets the
// leader's environment; root must neither read others' files nor run a "unixexec:" bus). A marker
// variable makes the move happen at most once per start.
//
// An agent started on a display that did not answer in time runs headless too, and starts its
// program again in the same way once the display answers (DisplayRetry), to attach to it.
//
// Thread-safety: main loop only.
namespace corvane {

inline constexpr const char* kDisplayAttachedVariable = "CORVANE_DISPLAY_ATTACHED";

class DisplayAttach {
  public:
    struct Needs {
        process::SelfExec& exec;
        // The program first, as the agent was started.
        std::vector<std::string> arguments;
        // Where the session leader's "<pid>/environ" is read.
        std::filesystem::path processes;
        // A display was there at the start, or this start is itself a move.
        bool startedWithDisplay = false;
        std::function<void(const std::string& line)> log;
        // Reads the session's authority file as its user.
        std::shared_ptr<asuser::UserTaskRunner> userTasks;
        // The root-only folder where the copy of the authority file is put.
        std::function<Result<std::filesystem::path>()> privateFolder;
    };

    explicit DisplayAttach(Needs needs);

    // What runs before the program is replaced: the application's termination steps.
    void setTerminationSteps(std::function<void()> steps);
    // seat0's active session as it is now.
    void seatSessionChanged(const ui::SeatSession& session);
    // The display `display` that this run started with, and that did not answer then, answers
    // now: ends this run as a quit would and runs the program again in this environment with
    // `variables` ("NAME=value") replacing those of the same names, so that it attaches.
    void displayAnswered(const std::string& display, const std::vector<std::string>& variables);

    // Whether this process's environment names a display or the marker of a move.
    static bool environmentHasDisplay();

  private:
    // Ends this run and runs the program again with `variables`, after `line` to the log.
    void restart(const std::string& display, const std::vector<std::string>& variables,
                 const std::string& line);
    // The copy of the session's authority file, or why there is none.
    Result<std::filesystem::path> authorityCopy(const ui::SeatSession& session,
                                                const std::string& authority);

    Needs needs_;
    std::function<void()> terminationSteps_;
    bool moved_ = false;
    std::string sessionLoggedWithoutDisplay_;
    std::string sessionLoggedWithoutAuthority_;
};

}  // namespace corvane
