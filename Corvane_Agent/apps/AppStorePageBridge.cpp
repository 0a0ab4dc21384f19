// The App Store tab's side of the store page: its scripts in the page and the page's messages.
#include "Corvane_Agent/apps/AppStoreJobShortcut.h"
#include "Corvane_Agent/apps/AppStorePageScripts.h"
#include "Corvane_Agent/apps/AppStoreViewController.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane {

namespace {

// How a message's body is printed in the log: a text as it stands, anything else as JSON.
std::string printedMessageBody(const nlohmann::json& body) {
    return body.is_string() ? body.get<std::string>() : body.dump();
}

}  // namespace

void AppStoreViewController::jsReplaceFunctionTrigger(const std::string& functionName) {
    webView_->evaluateJavaScript(
        app_store_page::functionWrapperScript(functionName), [](const ScriptResult& result) {
            if (result.error) {
                LOG_ERROR("Error insurejecting JavaScript: " + *result.error);
            } else {
                LOG_INFO("JavaScript function successfully replaced");
            }
        });
}

void AppStoreViewController::jsFetchAppsFromWebView() {
    webView_->evaluateJavaScript(
        app_store_page::catalogReaderScript(),
        [weak = weak_from_this()](const ScriptResult& result) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (result.error) {
                LOG_ERROR("Error evaluating JavaScript: " + *result.error);
                return;
            }
            if (!result.value.is_string()) {
                LOG_ERROR("No data variable found in the webpage.");
                return;
            }
            const auto catalog =
                app_store_page::catalogFromRecords(result.value.get<std::string>());
            if (catalog.parseError) {
                LOG_ERROR("Error parsing JSON: " + *catalog.parseError);
                return;
            }
            self->jsUpdateStatusOfApps(self->c_.filterInstalledApps(catalog.apps));
        });
}

void AppStoreViewController::jsUpdateStatusOfApps(const std::vector<apps::AppModel>& apps) {
    const auto status = app_store_page::statusObject(apps);
    if (status.empty()) {
        LOG_INFO("No installed app from AppStore");
        return;
    }
    std::string statusJson;
    try {
        statusJson = status.dump();
    } catch (const nlohmann::json::exception& error) {
        LOG_ERROR(std::string("Error converting array to JSON: ") + error.what());
        return;
    }
    webView_->evaluateJavaScript(app_store_page::statusScript(statusJson),
                                 [](const ScriptResult& result) {
                                     if (result.error) {
                                         LOG_ERROR("Error evaluating JavaScript: " + *result.error);
                                     } else {
                                         LOG_INFO("AppStore status updated.");
                                     }
                                 });
}

void AppStoreViewController::onAppListUpdated(const Notification& /*notification*/) {
    c_.mainQueue.async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (self && self->isWebViewLoaded_) {
            self->jsFetchAppsFromWebView();
        }
    });
}

void AppStoreViewController::didReceiveScriptMessage(const ScriptMessage& message) {
    const auto store = appStoreURL();
    if (!store || !message.isMainFrame || !message.certificateTrusted ||
        !app_store_page::isStoreOrigin(message.origin, *store)) {
        LOG_ERROR("Message from untrusted origin: " + message.origin);
        return;
    }
    userContentController(message.name, message.body);
}

void AppStoreViewController::userContentController(const std::string& name,
                                                   const nlohmann::json& body) {
    if (name != kScriptMessageHandlerName) {
        LOG_ERROR("Received a message with name: " + name);
        return;
    }
    if (!body.is_object()) {
        LOG_ERROR("Error: Message body is not the expected dictionary: " +
                  printedMessageBody(body));
        return;
    }
    const auto action = body.find("action");
    if (action == body.end() || !action->is_string()) {
        LOG_ERROR("Error: Could not parse message body or missing parameters: " +
                  printedMessageBody(body));
        return;
    }
    const std::string actionName = action->get<std::string>();
    LOG_INFO("Received parameters from JavaScript: action = " + actionName);
    if (actionName == "refreshPage") {
        c_.refreshApps([weak = weak_from_this(), &queue = c_.mainQueue] {
            queue.async([weak] {
                if (const auto self = weak.lock()) {
                    self->jsFetchAppsFromWebView();
                }
            });
        });
    } else if (actionName == "handleActionButtonClick") {
        const auto arguments = body.find("arguments");
        if (arguments != body.end() && arguments->is_array()) {
            jsActionHandleButtonClick(*arguments);
        } else {
            LOG_INFO("arguments are missing");
        }
    } else if (actionName == "executeJobShortcut") {
        handleJobExecutionshortcutButtonClick(body);
    } else {
        LOG_INFO("action not found : " + actionName);
    }
}

void AppStoreViewController::jsActionHandleButtonClick(const nlohmann::json& args) {
    if (!args.is_array() || args.size() < 3 || !args[1].is_string() || !args[2].is_string()) {
        LOG_ERROR("button click details missing");
        return;
    }
    const std::string button = args[2].get<std::string>();
    if (button == "Install") {
        LOG_INFO("Install Not Support " + args[1].get<std::string>() + ". Comming soon");
    } else if (button == "Uninstall") {
        LOG_INFO("Uninstall Not Support. Comming soon");
    } else {
        LOG_ERROR("Event not supported: " + button);
    }
}

void AppStoreViewController::handleJobExecutionshortcutButtonClick(const nlohmann::json& body) {
    LOG_INFO("execute runscript action called");
    // find() gives end() for a body that is no object.
    const auto arguments = body.find("arguments");
    if (arguments == body.end() || !arguments->is_array()) {
        LOG_INFO("arguments are missing");
        return;
    }
    if (arguments->empty() || !arguments->front().is_string()) {
        return;
    }
    const auto shortcut = app_store_page::decodeJobShortcut(arguments->front().get<std::string>());
    if (!shortcut.script) {
        if (!shortcut.failure.empty()) {
            LOG_INFO(shortcut.failure);
        }
        return;
    }
    c_.makeRunScriptJobs()->runScript(*shortcut.script, app_store_tab::kJobShortcutFolder,
                                      std::nullopt, std::nullopt);
}

}  // namespace corvane
