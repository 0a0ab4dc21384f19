#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessRunner.h"
#include "platform/url/Url.h"

// Hands an address or a file to the user's desktop: the default browser for web addresses, the
// default application for files.
namespace corvane {

// Thread-safe: calls may come from any thread and run on it. The address or path always travels
// as one argument, never through a shell, so its text cannot become a command.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // False when the desktop could not be asked (no opener, it failed or timed out).
    virtual bool openURL(const Url& url) = 0;
    virtual bool openFile(const std::filesystem::path& path) = 0;

    // The instance the wiring installed; used before that, it stops the process (a programming
    // error).
    static std::shared_ptr<Workspace> shared();
    static void setShared(std::shared_ptr<Workspace> workspace);
};

// The freedesktop opener "xdg-open", run for the console user: as that user, in a child with their
// groups, home and desktop session's variables (process::desktopSessionOf), never as the agent's
// root. It is found on the agent's PATH and bounded by a time-out. Without a console user, or when
// their desktop session cannot be found, one line is logged and nothing opens. A file's failure
// lines never name its path (a remote viewer's), nor quote the opener's output, which may.
class DesktopWorkspace : public Workspace {
  public:
    using SessionLookup = std::function<Result<process::RunAs>(const std::string& userName)>;

    // `consoleUser` gives "" when nobody is logged in at the console; `session` defaults to the
    // machine's user database and processes.
    DesktopWorkspace(std::shared_ptr<process::ProcessRunner> runner,
                     std::function<std::string()> consoleUser, SessionLookup session = {});

    bool openURL(const Url& url) override;
    bool openFile(const std::filesystem::path& path) override;

  private:
    // `shown` stands for the target in failure lines.
    bool open(const std::string& target, const std::string& shown);

    const std::shared_ptr<process::ProcessRunner> runner_;
    const std::function<std::string()> consoleUser_;
    const SessionLookup session_;
};

}  // namespace corvane
