#include "Corvane_Agent/apps/AppModel.h"

namespace corvane::apps {

namespace {

template <typename T>
void field(std::ostream& out, const char* name, const std::optional<T>& value) {
    if (value) {
        out << ", " << name << ": " << *value;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const AppModel& app) {
    out << "AppModel(name: " << app.name;
    field(out, "token", app.token);
    field(out, "bundleID", app.bundleID);
    field(out, "version", app.version);
    field(out, "path", app.path);
    if (app.isSystemApp) {
        out << ", isSystemApp: " << (*app.isSystemApp ? "true" : "false");
    }
    if (app.isHomebrewApp) {
        out << ", isHomebrewApp: " << (*app.isHomebrewApp ? "true" : "false");
    }
    field(out, "guid", app.guid);
    field(out, "latestVersion", app.latestVersion);
    if (app.updateAvailable) {
        out << ", updateAvailable: " << (*app.updateAvailable ? "true" : "false");
    }
    if (app.isUserWritten) {
        out << ", isUserWritten: true";
    }
    return out << ")";
}

}  // namespace corvane::apps
