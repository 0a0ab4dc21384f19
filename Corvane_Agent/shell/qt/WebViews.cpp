#include "Corvane_Agent/shell/qt/WebViews.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "Corvane_Agent/core/Logger.h"

namespace corvane::shell::qt {

namespace {

namespace fs = std::filesystem;

constexpr const char* kErrorDomain = "WebViews";

std::shared_ptr<WebViews>& sharedViews() {
    static std::shared_ptr<WebViews> views;
    return views;
}

Error failure(const std::string& description) {
    return Error{kErrorDomain, 1, description};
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

WebViews* WebViews::shared() {
    auto& views = sharedViews();
    if (!views) {
        std::error_code ignored;
        const fs::path program = fs::read_symlink("/proc/self/exe", ignored);
        auto loaded = load(program.parent_path() / kWebViewsModuleName);
        if (!loaded) {
            LOG_ERROR("Cannot load the web views: " + loaded.error().description);
            return nullptr;
        }
        views = std::move(loaded.value());
    }
    return views.get();
}

void WebViews::setShared(std::shared_ptr<WebViews> views) {
    sharedViews() = std::move(views);
}

Result<std::shared_ptr<WebViews>> WebViews::load(const fs::path& module) {
    for (const fs::path& path : {module.parent_path(), module}) {
        if (const auto reason = untrusted(path)) {
            return failure(*reason);
        }
    }
    // Never closed: the web engine cannot be unloaded once it has started.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return failure(::dlerror());
    }
    using Entry = WebViews* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWebViewsEntryName));
    if (entry == nullptr) {
        return failure(module.string() + " has no " + kWebViewsEntryName);
    }
    return std::shared_ptr<WebViews>(entry());
}

}  // namespace corvane::shell::qt
