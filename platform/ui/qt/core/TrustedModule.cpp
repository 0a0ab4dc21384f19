#include "platform/ui/qt/core/TrustedModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace corvane::ui::qt {

namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleErrorDomain = "TrustedModule";

Error moduleFailure(const std::string& description) {
    return Error{kModuleErrorDomain, 1, description};
}

// Only root (or the process's own user) may have put or be able to change the code loaded.
std::optional<std::string> untrusted(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return path.string() + ": " + std::generic_category().message(errno);
    }
    if ((status.st_uid != 0 && status.st_uid != ::geteuid()) ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return path.string() + " may be changed by others than root";
    }
    return std::nullopt;
}

}  // namespace

Result<void*> loadTrustedModule(const fs::path& module, const char* entry, int mode) {
    for (const fs::path& path : {module.parent_path(), module}) {
        if (const auto reason = untrusted(path)) {
            return moduleFailure(*reason);
        }
    }
    // Never closed: neither Qt's plug-ins nor the web engine can be unloaded once started.
    void* handle = ::dlopen(module.c_str(), mode | RTLD_NOW);
    if (handle == nullptr) {
        return moduleFailure(::dlerror());
    }
    void* function = ::dlsym(handle, entry);
    if (function == nullptr) {
        return moduleFailure(module.string() + " has no " + entry);
    }
    return function;
}

fs::path programFolder() {
    std::error_code ignored;
    return fs::read_symlink("/proc/self/exe", ignored).parent_path();
}

}  // namespace corvane::ui::qt
