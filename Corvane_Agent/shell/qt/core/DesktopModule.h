#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/shell/DesktopToolkit.h"
#include "platform/base/Result.h"

// The agent's desktop (its windows, the status menu, the floating alerts on Qt Widgets and Qt Gui,
// with the GL, X and font libraries under them) lives in a module of its own,
// "corvane-desktop.so" beside the agent's program, loaded at start only when a desktop session is
// there: a headless agent maps none of it. The module takes everything else from the program,
// which exports it, so both share one copy of every service. It is loaded for all later modules
// to see (RTLD_GLOBAL): the web pages' module, loaded from it, takes the shell's widgets from it.
//
// Thread-safety: main thread only; startApplication() makes the calling thread the one that runs
// the main loop.
namespace corvane::shell::qt {

inline constexpr const char* kDesktopModuleName = "corvane-desktop.so";
// The module's one exported function: `DesktopModule* corvane_make_desktop()`, a new instance.
inline constexpr const char* kDesktopEntryName = "corvane_make_desktop";

class DesktopModule {
  public:
    virtual ~DesktopModule() = default;

    // Makes the process's QApplication over main()'s arguments, which must outlive it.
    virtual void startApplication(int& argc, char** argv) = 0;
    // The desktop's implementations for AgentDeps::wireAgent(), after startApplication().
    virtual DesktopToolkit makeToolkit() = 0;
    // `activated` runs on the main thread each time the application becomes the active one.
    virtual void whenActivated(std::function<void()> activated) = 0;
    // Runs Qt's event loop, which drives the main queue, until MainRunLoop::stop(); returns Qt's
    // exit code.
    virtual int runMainLoop() = 0;
    // The bundle's icon as a PNG file `pixels` wide and high, empty when it cannot be drawn. Needs
    // no application.
    virtual std::string appIconPng(int pixels) = 0;

    // Loads the module at `module`, under loadTrustedModule()'s checks.
    static Result<std::unique_ptr<DesktopModule>> load(const std::filesystem::path& module);
};

}  // namespace corvane::shell::qt
