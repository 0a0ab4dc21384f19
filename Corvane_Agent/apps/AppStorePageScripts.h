#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/apps/AppModel.h"
#include "platform/url/Url.h"

// The scripts the App Store tab runs in the store page's own script context, and how it reads
// what they give back. The page is the management server's; the agent relies only on its global
// `data` (the catalog), `displayApps` and `displayFeaturedApps` (which redraw it) and the functions
// `refreshPage` and `executeJobShortcut` its controls call. Every script is one expression.
namespace corvane::app_store_page {

// Replaces the page's global `functionName` by one that logs "Modified function '<name>' called"
// to the console, posts {action: <name>, arguments: [...]} to "jsHandler" and then calls the
// page's own function (or, when the page has none, logs "<name> not found!"). `functionName` must
// be an identifier.
std::string functionWrapperScript(const std::string& functionName);

// Gives the JSON text of the catalog's records, one per entry of `data` in order, or null when
// the page has no `data`.
std::string catalogReaderScript();

struct Catalog {
    std::vector<apps::AppModel> apps;
    // What made the text unreadable as JSON; the list is empty then.
    std::optional<std::string> parseError;
};
// The reader's records as apps. A text that is not an array of objects gives no apps; records
// without a textual name are left out; other fields that are missing or not texts become "".
Catalog catalogFromRecords(const std::string& recordsJson);

// The status object of the entries with a guid: one member per guid (the first entry of a guid
// counts) holding "updateAvailable", "name", "bundleID" and "token". Empty when none has a guid.
nlohmann::json statusObject(const std::vector<apps::AppModel>& installed);

// Rewrites each catalog entry's `Actions` by `statusJson` (installed: "Uninstall", and "Update"
// only while one is available; otherwise "Install" only), then redraws the page with
// displayApps(data) and displayFeaturedApps(data).
std::string statusScript(const std::string& statusJson);

// Whether `origin` (a document's "scheme://host[:port]") is the store address's: "https", the same
// host and the same port.
bool isStoreOrigin(std::string_view origin, const Url& store);

}  // namespace corvane::app_store_page
