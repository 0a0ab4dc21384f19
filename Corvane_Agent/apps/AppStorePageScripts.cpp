#include "Corvane_Agent/apps/AppStorePageScripts.h"

#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace corvane::app_store_page {

namespace {

constexpr int kStoreDefaultPort = 443;

// Each page field under the record key the agent reads it by.
constexpr const char* kCatalogReaderScript = R"JS((function() {
  if (typeof data === 'undefined') {
    return null;
  }
  if (!Array.isArray(data)) {
    return JSON.stringify(data);
  }
  return JSON.stringify(data.map(function(entry) {
    var app = entry || {};
    return {
      guid: app.app_guid_devicehybridapps,
      name: app.app_name_devicehybridapps,
      featured: app.app_featured_devicehybridapps,
      iswebapp: app.app_iswebapp_devicehybridapps,
      bundleid: app.app_packagename_devicehybridapps,
      platform: app.app_platform_devicehybridapps,
      category: app.app_category_devicehybridapps,
      token: app.app_token_devicehybridapps,
      current_version: app.AppVersion,
      latest_version: app.LatestAppVersion,
      actions: app.Actions
    };
  }));
})())JS";

constexpr const char* kStatusScriptBody = R"JS(
  var without = function(actions, name) {
    return actions.filter(function(action) { return action !== name; });
  };
  data.forEach(function(app) {
    if (!Array.isArray(app.Actions)) {
      app.Actions = [];
    }
    var guid = app.app_guid_devicehybridapps;
    if (Object.prototype.hasOwnProperty.call(appInfoDict, guid)) {
      app.Actions = without(app.Actions, 'Install');
      if (!app.Actions.includes('Uninstall')) {
        app.Actions.push('Uninstall');
      }
      if (appInfoDict[guid].updateAvailable === true) {
        if (!app.Actions.includes('Update')) {
          app.Actions.push('Update');
        }
      } else {
        app.Actions = without(app.Actions, 'Update');
      }
    } else {
      app.Actions = without(without(app.Actions, 'Uninstall'), 'Update');
      if (!app.Actions.includes('Install')) {
        app.Actions.push('Install');
      }
    }
  });
  displayApps(data);
  displayFeaturedApps(data);
)JS";

std::string recordText(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

std::string functionWrapperScript(const std::string& functionName) {
    const std::string& name = functionName;
    const std::string kept = "originalFunction_" + name;
    return "(function() {\n"
           "  var " +
           kept + " = typeof " + name + " === 'function' ? " + name +
           " : function() { console.log('" + name +
           " not found!'); };\n"
           "  " +
           name +
           " = function() {\n"
           "    console.log(\"Modified function '" +
           name +
           "' called\");\n"
           "    window.webkit.messageHandlers.jsHandler.postMessage(\n"
           "        {action: '" +
           name +
           "', arguments: Array.from(arguments)});\n"
           "    return " +
           kept +
           ".apply(this, arguments);\n"
           "  };\n"
           "})()";
}

std::string catalogReaderScript() {
    return kCatalogReaderScript;
}

Catalog catalogFromRecords(const std::string& recordsJson) {
    Catalog catalog;
    nlohmann::json records;
    try {
        records = json_reader::parseOrThrow(recordsJson);
    } catch (const nlohmann::json::parse_error& error) {
        catalog.parseError = error.what();
        return catalog;
    }
    if (!records.is_array()) {
        return catalog;
    }
    for (const auto& record : records) {
        if (!record.is_object()) {
            return {};
        }
    }
    for (const auto& record : records) {
        const auto name = record.find("name");
        if (name == record.end() || !name->is_string()) {
            continue;
        }
        apps::AppModel app;
        app.name = name->get<std::string>();
        app.token = recordText(record, "token");
        app.bundleID = recordText(record, "bundleid");
        app.version = recordText(record, "current_version");
        app.guid = recordText(record, "guid");
        app.latestVersion = recordText(record, "latest_version");
        app.path = "";
        app.isSystemApp = false;
        app.isHomebrewApp = false;
        catalog.apps.push_back(std::move(app));
    }
    return catalog;
}

nlohmann::json statusObject(const std::vector<apps::AppModel>& installed) {
    auto status = nlohmann::json::object();
    for (const auto& app : installed) {
        const std::string guid = app.guid.value_or("");
        if (guid.empty() || status.contains(guid)) {
            continue;
        }
        status[guid] = {{"updateAvailable", app.updateAvailable.value_or(false)},
                        {"name", app.name},
                        {"bundleID", app.bundleID.value_or("")},
                        {"token", app.token.value_or("")}};
    }
    return status;
}

std::string statusScript(const std::string& statusJson) {
    return "(function(appInfoDict = " + statusJson + ") {" + kStatusScriptBody + "})()";
}

bool isStoreOrigin(std::string_view origin, const Url& store) {
    const auto parsed = Url::parse(origin);
    if (!parsed || parsed->scheme() != "https" || store.scheme() != "https" ||
        parsed->path() != "" || parsed->query() || parsed->fragment()) {
        return false;
    }
    return StringUtil::lowercased(parsed->host()) == StringUtil::lowercased(store.host()) &&
           parsed->port().value_or(kStoreDefaultPort) == store.port().value_or(kStoreDefaultPort);
}

}  // namespace corvane::app_store_page
