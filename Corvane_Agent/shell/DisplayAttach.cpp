#include "Corvane_Agent/shell/DisplayAttach.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "Corvane_Agent/shell/ShellLimits.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/base/WriteAll.h"
#include "platform/process/DesktopUser.h"
#include "user_worker/WorkerLimits.h"

namespace corvane {

namespace {

using process::ProcessEnvironment;

namespace fs = std::filesystem;

using shell::kAuthorityCopyName;
using shell::kAuthorityReadTime;

// The account's home folder, or its name.
std::optional<std::string> accountField(uid_t uid, bool home) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    const char* field = home ? found->pw_dir : found->pw_name;
    return field != nullptr ? std::optional<std::string>(field) : std::nullopt;
}

std::optional<std::string> homeOf(uid_t uid) {
    return accountField(uid, true);
}
std::optional<std::string> nameOf(uid_t uid) {
    return accountField(uid, false);
}

// A file of `type` that the session's user owns, a link's target included: the root process must
// not take another user's file, or one of the system's, because the session names it.
bool ownedBy(const std::string& path, uid_t uid, mode_t type) {
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == type &&
           status.st_uid == uid;
}

// The leader's session bus when it is a socket of the session's user. Other transports would
// have the root process run ("unixexec:") or reach ("tcp:") what the user chose.
bool usableBus(const std::string& address, uid_t uid) {
    constexpr std::string_view kSocketPrefix = "unix:path=";
    if (!address.starts_with(kSocketPrefix) || address.find(';') != std::string::npos) {
        return false;
    }
    const std::size_t end = address.find(',', kSocketPrefix.size());
    return ownedBy(address.substr(kSocketPrefix.size(), end - kSocketPrefix.size()), uid, S_IFSOCK);
}

// `bytes` as the file `name` in `folder`, root's and 0600, put in place whole.
Result<fs::path> writePrivateCopy(const fs::path& folder, const std::string& bytes) {
    const fs::path copy = folder / kAuthorityCopyName;
    const fs::path fresh = folder / (std::string(kAuthorityCopyName) + ".new");
    ::unlink(fresh.c_str());
    const OwnedDescriptor file(
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = file.get() >= 0 && writeAll(file.get(), std::string_view(bytes)) &&
                         ::fsync(file.get()) == 0;
    if (!written || ::rename(fresh.c_str(), copy.c_str()) != 0) {
        const int code = errno;
        ::unlink(fresh.c_str());
        return Error{"DisplayAttach", code, "cannot write its copy: " + errnoText(code)};
    }
    return copy;
}

}  // namespace

DisplayAttach::DisplayAttach(Needs needs) : needs_(std::move(needs)) {}

Result<fs::path> DisplayAttach::authorityCopy(const ui::SeatSession& session,
                                              const std::string& authority) {
    const auto user = nameOf(session.uid);
    if (!user || !needs_.userTasks || !needs_.privateFolder) {
        return Error{"DisplayAttach", ENOENT, "no user to read it as"};
    }
    asuser::UserTaskLimits limits;
    limits.time = kAuthorityReadTime;
    limits.replyBytes = user_worker::kXAuthorityMaxBytes;
    const auto bytes = needs_.userTasks->run(*user, "x-authority", authority, limits);
    if (!bytes) {
        return bytes.error();
    }
    const auto folder = needs_.privateFolder();
    if (!folder) {
        return folder.error();
    }
    return writePrivateCopy(folder.value(), bytes.value());
}

void DisplayAttach::setTerminationSteps(std::function<void()> steps) {
    terminationSteps_ = std::move(steps);
}

bool DisplayAttach::environmentHasDisplay() {
    const auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return isSet("DISPLAY") || isSet(kDisplayAttachedVariable);
}

void DisplayAttach::seatSessionChanged(const ui::SeatSession& session) {
    if (needs_.startedWithDisplay || moved_ || !session.graphical()) {
        return;
    }
    const ProcessEnvironment leader =
        process::environmentOfProcess(needs_.processes / std::to_string(session.leader));
    const std::string display =
        !session.display.empty() ? session.display : process::variableOf(leader, "DISPLAY");
    if (display.empty()) {
        if (sessionLoggedWithoutDisplay_ != session.id) {
            sessionLoggedWithoutDisplay_ = session.id;
            needs_.log("Graphical session on seat0 has no X display: staying headless");
        }
        return;
    }
    std::vector<std::string> variables = {"DISPLAY=" + display};
    std::string authority = process::variableOf(leader, "XAUTHORITY");
    if (!ownedBy(authority, session.uid, S_IFREG)) {
        const auto home = homeOf(session.uid);
        authority = home ? *home + "/.Xauthority" : "";
    }
    if (ownedBy(authority, session.uid, S_IFREG)) {
        const auto copy = authorityCopy(session, authority);
        if (!copy) {
            if (sessionLoggedWithoutAuthority_ != session.id) {
                sessionLoggedWithoutAuthority_ = session.id;
                needs_.log("Graphical session on seat0: its X authority cannot be read (" +
                           copy.error().description + "): staying headless");
            }
            return;
        }
        variables.push_back("XAUTHORITY=" + copy.value().string());
    }
    std::string bus = process::variableOf(leader, "DBUS_SESSION_BUS_ADDRESS");
    if (!usableBus(bus, session.uid)) {
        bus = "unix:path=/run/user/" + std::to_string(session.uid) + "/bus";
    }
    variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    variables.push_back(std::string(kDisplayAttachedVariable) + "=1");

    restart(display, variables, "Graphical session on seat0: restarting on display " + display);
}

void DisplayAttach::displayAnswered(const std::string& display,
                                    const std::vector<std::string>& variables) {
    if (!moved_) {
        restart(display, variables, "X display " + display + " answers: restarting on it");
    }
}

void DisplayAttach::restart(const std::string& display, const std::vector<std::string>& variables,
                            const std::string& line) {
    moved_ = true;
    needs_.log(line);
    if (terminationSteps_) {
        terminationSteps_();
    }
    const Error failure = needs_.exec.execAgain(needs_.arguments, variables);
    needs_.log("Cannot restart on display " + display + ": " + failure.description);
}

}  // namespace corvane
