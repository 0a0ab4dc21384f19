#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/apps/AppStoreTabTestBed.h"

// The App Store tab's side of the store page over a recording web view: the scripts it runs after
// a load and what it does with their results, and the page's messages.
namespace corvane::testing {

namespace {

using json = nlohmann::json;
using apps::AppModel;

constexpr const char* kStoreOrigin = "https://127.0.0.1:4434";

ScriptMessage storeMessage(json body, std::string name = kScriptMessageHandlerName) {
    return {std::move(name), std::move(body), kStoreOrigin, true, true};
}

json shortcut(const std::string& document) {
    return {{"action", "executeJobShortcut"}, {"arguments", {base64Encode(document)}}};
}

class AppStoreBridgeTest : public AppStoreTabTest {
  protected:
    // The page finished loading; its three scripts are taken.
    std::vector<RecordingAppStoreWebView::Evaluation> finishLoad() {
        appearLoaded();
        controller().didFinishNavigation();
        return webView->takeEvaluations();
    }
    // Finishes a load and answers its catalog read with `result`.
    void readCatalog(ScriptResult result) {
        auto scripts = finishLoad();
        EXPECT_EQ(scripts.size(), 3u);
        scripts.at(1).completion(std::move(result));
    }
    void post(json body) { controller().didReceiveScriptMessage(storeMessage(std::move(body))); }
    // The log from here on, for the next case of a table.
    void mark() { mark_ = log->entries().size(); }
    std::vector<LogEntry> marked() const {
        const auto entries = log->entries();
        return {entries.begin() + static_cast<std::ptrdiff_t>(mark_), entries.end()};
    }
    bool markedHas(LogLevel level, const std::string& message) const {
        for (const auto& entry : marked()) {
            if (entry.level == level && entry.message == message) {
                return true;
            }
        }
        return false;
    }
    bool markedContains(const std::string& fragment) const {
        for (const auto& entry : marked()) {
            if (entry.message.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    std::size_t mark_ = 0;
};

TEST_F(AppStoreBridgeTest, FinishedLoadWrapsRefreshReadsTheCatalogAndWrapsTheShortcut) {
    const auto scripts = finishLoad();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_NE(scripts[0].script.find("Modified function 'refreshPage' called"), std::string::npos);
    EXPECT_NE(scripts[1].script.find("app_guid_devicehybridapps"), std::string::npos);
    EXPECT_NE(scripts[2].script.find("Modified function 'executeJobShortcut' called"),
              std::string::npos);
    EXPECT_FALSE(controller().isSpinnerVisible());

    scripts[0].completion({nullptr, std::nullopt});
    scripts[2].completion({nullptr, std::string("SyntaxError: unexpected token")});
    EXPECT_TRUE(log->has(LogLevel::INFO, "JavaScript function successfully replaced"));
    EXPECT_TRUE(
        log->has(LogLevel::ERROR, "Error insurejecting JavaScript: SyntaxError: unexpected token"));
}

TEST_F(AppStoreBridgeTest, CatalogReadsThatPushNothing) {
    struct Case {
        ScriptResult result;
        const char* line;
        bool filtered;
    };
    for (const auto& c : std::vector<Case>{
             {{nullptr, std::string("ReferenceError: x")},
              "Error evaluating JavaScript: ReferenceError: x",
              false},
             {{nullptr, std::nullopt}, "No data variable found in the webpage.", false},
             {{json(7), std::nullopt}, "No data variable found in the webpage.", false},
             {{json("[{"), std::nullopt}, "Error parsing JSON: ", false},
             {{json("{\"name\":\"not a list\"}"), std::nullopt},
              "No installed app from AppStore",
              true},
             {{json(R"([{"name":"Firefox","guid":"g1"},7])"), std::nullopt},
              "No installed app from AppStore",
              true},
         }) {
        catalogs.clear();
        mark();
        readCatalog(c.result);
        EXPECT_TRUE(markedContains(c.line)) << c.line;
        EXPECT_EQ(catalogs.size(), c.filtered ? 1u : 0u) << c.line;
        if (c.filtered) {
            EXPECT_TRUE(catalogs[0].empty()) << "not an array of objects: no apps";
        }
        EXPECT_TRUE(webView->takeEvaluations().empty()) << "no status script: " << c.line;
    }
    EXPECT_TRUE(log->has(LogLevel::ERROR, "No data variable found in the webpage."));
}

TEST_F(AppStoreBridgeTest, InstalledEntriesBecomeTheStatusObject) {
    installed = [](const std::vector<AppModel>& catalog) {
        std::vector<AppModel> found;
        for (auto app : catalog) {
            if (app.name != "Slack") {
                app.updateAvailable = app.name == "Firefox";
                found.push_back(app);
            }
        }
        return found;
    };
    readCatalog({json(R"([
        {"guid":"g1","name":"Firefox","token":"firefox","bundleid":"org.mozilla.firefox",
         "current_version":"1","latest_version":"2","actions":["Install"]},
        {"guid":"g2","name":"Slack"},
        {"guid":"g3","name":7},
        {"guid":"g4","name":"Notes \"2\""},
        {"guid":"g1","name":"Firefox again"},
        {"name":"No guid"}])"),
                 std::nullopt});
    ASSERT_EQ(catalogs.size(), 1u);
    std::vector<std::string> names;
    for (const auto& app : catalogs[0]) {
        names.push_back(app.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Firefox", "Slack", "Notes \"2\"", "Firefox again",
                                               "No guid"}))
        << "an entry without a textual name is left out";
    AppModel firefox = catalogs[0][0];
    EXPECT_EQ(firefox.token, "firefox");
    EXPECT_EQ(firefox.bundleID, "org.mozilla.firefox");
    EXPECT_EQ(firefox.version, "1");
    EXPECT_EQ(firefox.latestVersion, "2");
    EXPECT_EQ(catalogs[0][1].token, "") << "missing fields are empty texts";

    auto scripts = webView->takeEvaluations();
    ASSERT_EQ(scripts.size(), 1u);
    const std::string prefix = "(function(appInfoDict = ";
    ASSERT_EQ(scripts[0].script.rfind(prefix, 0), 0u);
    const auto status = json::parse(
        scripts[0].script.substr(prefix.size(), scripts[0].script.find(") {") - prefix.size()));
    EXPECT_EQ(status, json::parse(R"({
        "g1":{"updateAvailable":true,"name":"Firefox","bundleID":"org.mozilla.firefox",
              "token":"firefox"},
        "g4":{"updateAvailable":false,"name":"Notes \"2\"","bundleID":"","token":""}})"))
        << "one member per guid, the first entry counting";
    scripts[0].completion({nullptr, std::nullopt});
    EXPECT_TRUE(log->has(LogLevel::INFO, "AppStore status updated."));

    controller().jsUpdateStatusOfApps(catalogs[0]);
    webView->takeEvaluations().at(0).completion({nullptr, std::string("TypeError: data")});
    EXPECT_TRUE(log->has(LogLevel::ERROR, "Error evaluating JavaScript: TypeError: data"));
}

TEST_F(AppStoreBridgeTest, ListChangesReadThePageOnTheMainLoopOnceLoaded) {
    appearLoaded();
    std::thread([this] { center.post(app_store_tab::kAppListUpdatedNotification); }).join();
    pumpMainUntilIdle();
    EXPECT_TRUE(webView->takeEvaluations().empty()) << "nothing before the first finished load";

    finishLoad();
    std::thread([this] { center.post(app_store_tab::kAppListUpdatedNotification); }).join();
    EXPECT_TRUE(webView->evaluations.empty()) << "nothing before the main loop runs";
    pumpMainUntilIdle();
    auto reads = webView->takeEvaluations();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0].script.find("app_guid_devicehybridapps"), std::string::npos);

    // "refreshPage": the list is refreshed first; its completion, on brew's thread, reads.
    const int before = refreshes;
    post({{"action", "refreshPage"}, {"arguments", {1, "a"}}});
    EXPECT_EQ(refreshes, before + 1);
    EXPECT_TRUE(webView->evaluations.empty());
    std::thread(refreshCompletions.back()).join();
    pumpMainUntilIdle();
    EXPECT_EQ(webView->takeEvaluations().size(), 1u);
}

TEST_F(AppStoreBridgeTest, MessagesAreAnsweredByTheirAction) {
    struct Case {
        json body;
        const char* name;
        LogLevel level;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{
             {{{"action", "refreshPage"}},
              "otherHandler",
              LogLevel::ERROR,
              "Received a message with name: otherHandler"},
             {"hi", kScriptMessageHandlerName, LogLevel::ERROR,
              "Error: Message body is not the expected dictionary: hi"},
             {{1, 2},
              kScriptMessageHandlerName,
              LogLevel::ERROR,
              "Error: Message body is not the expected dictionary: [1,2]"},
             {json::object(), kScriptMessageHandlerName, LogLevel::ERROR,
              "Error: Could not parse message body or missing parameters: {}"},
             {{{"action", 5}},
              kScriptMessageHandlerName,
              LogLevel::ERROR,
              "Error: Could not parse message body or missing parameters: {\"action\":5}"},
             {{{"action", "RefreshPage"}},
              kScriptMessageHandlerName,
              LogLevel::INFO,
              "action not found : RefreshPage"},
             {{{"action", "handleActionButtonClick"}, {"arguments", {"x", "firefox", "Install"}}},
              kScriptMessageHandlerName,
              LogLevel::INFO,
              "Install Not Support firefox. Comming soon"},
             {{{"action", "handleActionButtonClick"}, {"arguments", {"x", "firefox", "Uninstall"}}},
              kScriptMessageHandlerName,
              LogLevel::INFO,
              "Uninstall Not Support. Comming soon"},
             {{{"action", "handleActionButtonClick"}, {"arguments", {"x", "firefox", "Update"}}},
              kScriptMessageHandlerName,
              LogLevel::ERROR,
              "Event not supported: Update"},
             {{{"action", "handleActionButtonClick"}, {"arguments", {"x", "firefox"}}},
              kScriptMessageHandlerName,
              LogLevel::ERROR,
              "button click details missing"},
             {{{"action", "handleActionButtonClick"}, {"arguments", {"x", 3, "Install"}}},
              kScriptMessageHandlerName,
              LogLevel::ERROR,
              "button click details missing"},
             {{{"action", "handleActionButtonClick"}, {"arguments", {"x", "firefox", true}}},
              kScriptMessageHandlerName,
              LogLevel::ERROR,
              "button click details missing"},
             {{{"action", "handleActionButtonClick"}, {"arguments", "x"}},
              kScriptMessageHandlerName,
              LogLevel::INFO,
              "arguments are missing"},
         }) {
        mark();
        controller().didReceiveScriptMessage(storeMessage(c.body, c.name));
        EXPECT_TRUE(markedHas(c.level, c.line)) << c.line;
    }
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "Received parameters from JavaScript: action = "
                         "handleActionButtonClick"));
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(runScripts.runs().empty());
    EXPECT_TRUE(webView->evaluations.empty());
}

TEST_F(AppStoreBridgeTest, JobShortcutHandsTheScriptToANewRunner) {
    post(shortcut("<Job><Script>printf ok &gt; OUT</Script></Job>"));
    post(shortcut("<Job><Script>printf ok &amp;gt; OUT &amp;lt;br/&amp;gt;done</Script></Job>"));
    const auto runs = runScripts.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].script, "printf ok > OUT");
    EXPECT_EQ(runs[0].folder, "/Library/Application Support/CorvaneVornMac/components/launchhd/");
    EXPECT_EQ(runs[0].jobId, std::nullopt);
    EXPECT_EQ(runs[0].rowId, std::nullopt);
    EXPECT_EQ(runs[1].script, "printf ok > OUT <br/>done");
    EXPECT_TRUE(log->has(LogLevel::INFO, "execute runscript action called"));
}

TEST_F(AppStoreBridgeTest, JobShortcutsThatRunNothing) {
    const std::string valid = base64Encode(std::string("<Job><Script>true</Script></Job>"));
    struct Case {
        json body;
        std::string line;  // "" for none after "execute runscript action called"
    };
    for (const auto& c : std::vector<Case>{
             {{{"action", "executeJobShortcut"},
               {"arguments", {valid.substr(0, 8) + "\n" + valid.substr(8)}}},
              "Invalid Base64 for appstore runscript"},
             {{{"action", "executeJobShortcut"}, {"arguments", {base64Encode("\xff\xfe<Job/>")}}},
              "Unable to decode data to string for appstore runscript"},
             {shortcut("<Job><Other>true</Other></Job>"), ""},
             {shortcut("<Task><Script>true</Script></Task>"), ""},
             {shortcut("not a document"), ""},
             {{{"action", "executeJobShortcut"}}, "arguments are missing"},
             {{{"action", "executeJobShortcut"}, {"arguments", json::array()}}, ""},
             {{{"action", "executeJobShortcut"}, {"arguments", {5, valid}}}, ""},
         }) {
        mark();
        post(c.body);
        const auto entries = marked();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().message,
                  c.line.empty() ? std::string("execute runscript action called") : c.line)
            << c.body.dump();
    }
    EXPECT_TRUE(runScripts.runs().empty());
}

TEST_F(AppStoreBridgeTest, OnlyTheStoresOwnPageIsHeard) {
    struct Case {
        std::string origin;
        bool mainFrame;
        bool trusted;
    };
    for (const auto& c : std::vector<Case>{
             {"https://127.0.0.1:4435", true, true},
             {"http://127.0.0.1:4434", true, true},
             {"https://localhost:4434", true, true},
             {"https://127.0.0.1", true, true},
             {"null", true, true},
             {"", true, true},
             {"https://127.0.0.1:4434/page", true, true},
             {kStoreOrigin, false, true},
             {kStoreOrigin, true, false},
         }) {
        mark();
        controller().didReceiveScriptMessage({kScriptMessageHandlerName,
                                              shortcut("<Job><Script>true</Script></Job>"),
                                              c.origin, c.mainFrame, c.trusted});
        EXPECT_EQ(marked().size(), 1u) << c.origin;
        EXPECT_TRUE(markedHas(LogLevel::ERROR, "Message from untrusted origin: " + c.origin))
            << c.origin;
    }
    EXPECT_TRUE(runScripts.runs().empty());

    // The port of the store address, and the host in any case, as a document gives its origin.
    controller().didReceiveScriptMessage({kScriptMessageHandlerName,
                                          shortcut("<Job><Script>true</Script></Job>"),
                                          "https://127.0.0.1:4434", true, true});
    settings.HybridAppPort = "443";
    serverPath = "https://Store.Example/";
    controller().didReceiveScriptMessage({kScriptMessageHandlerName,
                                          shortcut("<Job><Script>true</Script></Job>"),
                                          "https://store.example", true, true});
    EXPECT_EQ(runScripts.runs().size(), 2u);
}

}  // namespace

}  // namespace corvane::testing
