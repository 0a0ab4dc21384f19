#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane_Agent/apps/AppStoreViewController.h"
#include "Corvane_Agent/ui/qt/WebViews.h"
#include "tests/Corvane_Agent/apps/AppStoreTabTestSupport.h"
#include "tests/platform/http/LoopbackServer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/qt/QtTestSupport.h"

// The engine's own library trips AddressSanitizer's delete-size check and leaves its allocations
// at exit; neither is this code's.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}

// The web pages' module as the agent loads it: this program, like the agent, links no part of the
// web engine and exports its own functions to the module.
namespace corvane {
namespace {

using ui::qt::WebViews;

constexpr const char* kEngineLibraries[] = {"libQt6WebEngineCore", "libQt6Quick", "libQt6Qml"};

std::string processMaps() {
    std::ifstream in("/proc/self/maps");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WebViewsModuleTest, TheWebEngineComesWithTheFirstPage) {
    for (const char* library : kEngineLibraries) {
        ASSERT_EQ(processMaps().find(library), std::string::npos) << library;
    }

    auto views = WebViews::load(CORVANE_WEBVIEWS_MODULE);
    ASSERT_TRUE(views) << views.error().description;
    testing::LoopbackServer server([](httplib::Server& routes) {
        routes.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><head><title>served</title></head></html>", "text/html");
        });
    });
    ManualClock clock;
    NotificationCenter center;
    const auto model = AppStoreViewController::make(
        {DispatchQueue::main(), clock, center,
         testing::appStoreTabCertificate(
             clock,
             [] {
                 return keychain::IdentitySearch{keychain::kStatusItemNotFound, {}};
             }),
         [] { return managed_config::CorvaneAppStoreModel{}; },
         [&server] { return server.url(""); }, [] { return true; }, [](std::function<void()>) {},
         [](const std::vector<apps::AppModel>&) { return std::vector<apps::AppModel>{}; }, nullptr,
         nullptr});
    const std::unique_ptr<QWidget> page((*views)->makeAppStoreTab(model));
    page->show();
    EXPECT_EQ(page->objectName().toStdString(), main_tab::kAppStorePage);
    EXPECT_EQ(page->findChild<QLabel*>(AppStoreViewController::kLabelVisible)->text().toStdString(),
              app_store_tab::kDisabledMessage);
    for (const char* library : kEngineLibraries) {
        EXPECT_NE(processMaps().find(library), std::string::npos) << library;
    }

    // The engine loaded this late shows the server's pages (through the view's properties: this
    // program knows nothing of the engine's classes).
    QWidget* view = page->findChild<QWidget*>(AppStoreViewController::kWebViewVisible);
    ASSERT_NE(view, nullptr);
    view->setProperty("url", QUrl(QString::fromStdString(server.url("/"))));
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return view->property("title").toString() == "served"; }, std::chrono::seconds(60)));
}

// Code the agent runs as root: a module or folder that others than root may change is refused
// before anything of it is loaded.
TEST(WebViewsModuleLoadTest, RefusesAModuleOthersCouldChange) {
    namespace fs = std::filesystem;
    testing::TempRoot root;
    const fs::path folder = root.path() / "MacOS";
    const fs::path module = folder / ui::qt::kWebViewsModuleName;
    fs::create_directories(folder);
    fs::copy_file(CORVANE_WEBVIEWS_MODULE, module);
    const struct {
        const char* name;
        fs::perms folderMode;
        fs::perms moduleMode;
        const char* error;
    } cases[] = {
        {"group-writable module", fs::perms(0755), fs::perms(0775), "may be changed by others"},
        {"world-writable folder", fs::perms(0777), fs::perms(0755), "may be changed by others"},
    };
    for (const auto& entry : cases) {
        fs::permissions(folder, entry.folderMode);
        fs::permissions(module, entry.moduleMode);
        const auto loaded = WebViews::load(module);
        ASSERT_FALSE(loaded) << entry.name;
        EXPECT_NE(loaded.error().description.find(entry.error), std::string::npos)
            << entry.name << ": " << loaded.error().description;
    }
    fs::permissions(folder, fs::perms(0755));
    const auto missing = WebViews::load(folder / "none.so");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().description.find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace corvane
