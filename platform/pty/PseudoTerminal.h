#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Result.h"
#include "platform/pty/PtyLimits.h"

// A program under a pseudo-terminal of its own: the program is the session leader of a new
// session whose controlling terminal is the slave side; the agent holds the master side, writes
// the user's keys to it and reads what the program prints on a thread of this object.
namespace corvane::pty {

inline constexpr const char* kErrorDomain = "PseudoTerminal";

// The account the program runs as: the child sets these groups and ids before it changes folder
// and starts the program. None keeps the caller's.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

struct StartRequest {
    // The program's path, and the name it is started under (argv[0], "-sh" for a login shell).
    std::string program;
    std::string processName;
    std::vector<std::string> arguments;
    // The whole environment, "NAME=value" each.
    std::vector<std::string> environment;
    std::optional<Account> account;
    // The child's working directory ("/" when it cannot be entered); the caller's is unchanged.
    std::string workingDirectory = "/";
    std::chrono::milliseconds hangUpGrace = kHangUpGrace;
};

// The groups `user` belongs to, with `gid`, as initgroups would set them. Looked up before the
// fork: the child of a threaded process may not read the group database.
std::vector<gid_t> groupsOf(const std::string& user, gid_t gid);

// Thread safety: write, resize and end may be called from any thread. `output` and `ended` are
// called on the reader thread, in order, never after the object's destructor has returned; they
// must not destroy the object.
class PseudoTerminal {
  public:
    using Output = std::function<void(const std::vector<std::uint8_t>&)>;
    // The program's wait status, once it has ended and been reaped.
    using Ended = std::function<void(int status)>;

    // The terminal starts with a size of 0 x 0. Errors: no pseudo-terminal, or the fork failed.
    // A program that cannot be executed ends at once with exit status 127.
    static Result<std::unique_ptr<PseudoTerminal>> start(const StartRequest& request, Output output,
                                                         Ended ended);
    // Ends the program (as end()) and waits for it and the reader thread.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    pid_t pid() const { return pid_; }
    // False when the program has ended or the bytes could not all be written.
    bool write(const std::vector<std::uint8_t>& bytes);
    bool resize(unsigned short columns, unsigned short rows);
    // SIGHUP to the program's process group, SIGKILL when it is still there after the grace
    // period; nothing once it has ended.
    void end();
    bool hasEnded() const { return ended_.load(); }

  private:
    PseudoTerminal(int master, pid_t pid, std::chrono::milliseconds grace, Output output,
                   Ended ended);
    void readLoop();

    const int master_;
    const pid_t pid_;
    const std::chrono::milliseconds grace_;
    const Output output_;
    const Ended endedCallback_;
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    // When end() asked the program to leave; guarded by mutex_.
    std::optional<std::chrono::steady_clock::time_point> hangUpSent_;
    // Taken by write, so that the bytes of two callers do not interleave.
    std::mutex writeMutex_;
    std::thread reader_;
};

}  // namespace corvane::pty
