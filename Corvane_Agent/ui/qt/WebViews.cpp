#include "Corvane_Agent/ui/qt/WebViews.h"

#include <dlfcn.h>

#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "platform/ui/qt/core/TrustedModule.h"

namespace corvane::ui::qt {

namespace {

namespace fs = std::filesystem;

std::shared_ptr<WebViews>& sharedViews() {
    static std::shared_ptr<WebViews> views;
    return views;
}

}  // namespace

WebViews* WebViews::shared() {
    auto& views = sharedViews();
    if (!views) {
        auto loaded = load(programFolder() / kWebViewsModuleName);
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
    // Its own symbols stay its own: the program and the desktop module provide the rest.
    auto entry = loadTrustedModule(module, kWebViewsEntryName, RTLD_LOCAL);
    if (!entry) {
        return entry.error();
    }
    using Entry = WebViews* (*)();
    return std::shared_ptr<WebViews>(reinterpret_cast<Entry>(entry.value())());
}

}  // namespace corvane::ui::qt
