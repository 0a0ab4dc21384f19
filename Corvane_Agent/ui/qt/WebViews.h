#pragma once

#include <filesystem>
#include <memory>

#include "platform/base/Result.h"

class QDialog;
class QWidget;

namespace corvane {
class AppStoreViewController;
class WebViewEnroll;
}  // namespace corvane

// The agent's web pages (the App Store tab, the enrollment web page) live in a module of their
// own, "corvane-webviews.so" beside the agent's program, loaded when the first of them is made:
// the web engine it links (with Qt Quick and QML) is most of a running agent's memory, and a
// headless agent never shows a page. The module resolves the agent's own functions from the
// program and the shell's widgets from the desktop module (core/DesktopModule.h), so all share
// one copy of every service.
//
// Thread-safety: main thread only.
namespace corvane::ui::qt {

inline constexpr const char* kWebViewsModuleName = "corvane-webviews.so";
// The module's one exported function: `WebViews* corvane_make_web_views()`, a new instance.
inline constexpr const char* kWebViewsEntryName = "corvane_make_web_views";

class WebViews {
  public:
    virtual ~WebViews() = default;

    // The tab's page over its model, a new widget without parent.
    virtual QWidget* makeAppStoreTab(std::shared_ptr<AppStoreViewController> model) = 0;
    // The enrollment web page, a window-modal sheet of `parent`.
    virtual QDialog* makeWebEnrollSheet(std::shared_ptr<WebViewEnroll> model, QWidget* parent) = 0;

    // The instance of setShared(), else the module beside the running program, loaded at the
    // first call; nullptr, logged, when it cannot be loaded (the next call tries again).
    static WebViews* shared();
    static void setShared(std::shared_ptr<WebViews> views);

    // Loads the module at `module`, under loadTrustedModule()'s checks (core/TrustedModule.h).
    static Result<std::shared_ptr<WebViews>> load(const std::filesystem::path& module);
};

}  // namespace corvane::ui::qt
