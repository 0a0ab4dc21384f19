#pragma once

#include <filesystem>

#include "platform/base/Result.h"

// The agent's modules beside its program (the desktop, the web pages) run as root in the agent's
// process, so only code that root alone could have put there is loaded.
//
// Thread-safety: any thread; the loader serialises the loading itself.
namespace corvane::ui::qt {

// Loads the module at `module` with dlopen's `mode` (RTLD_NOW is added: a symbol the module lacks
// fails here, not at its first call) and returns the address of its function `entry`. The module
// and its folder must be owned by root (or this process's user) and writable by no one else. A
// loaded module stays loaded for the rest of the process.
Result<void*> loadTrustedModule(const std::filesystem::path& module, const char* entry, int mode);

// The folder of the running program, where the build and the bundle put its modules.
std::filesystem::path programFolder();

}  // namespace corvane::ui::qt
