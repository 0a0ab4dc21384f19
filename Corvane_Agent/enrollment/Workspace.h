#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

    // The instance the wiring installed; a desktop opener on the system clock until then.
    static std::shared_ptr<Workspace> shared();
    static void setShared(std::shared_ptr<Workspace> workspace);
};

// The freedesktop opener "xdg-open", found on PATH and bounded by a time-out.
class DesktopWorkspace : public Workspace {
  public:
    explicit DesktopWorkspace(std::shared_ptr<process::ProcessRunner> runner);

    bool openURL(const Url& url) override;
    bool openFile(const std::filesystem::path& path) override;

  private:
    bool open(const std::string& target);

    const std::shared_ptr<process::ProcessRunner> runner_;
};

}  // namespace corvane
