#include "Corvane_Agent/shell/qt/core/BundleFiles.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "Corvane_Agent/shell/StatusMenuController.h"
#include "Corvane_Agent/shell/qt/core/DesktopModule.h"
#include "platform/defaults/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace corvane::shell {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kReadableByAll = 0644;
constexpr mode_t kFolderMode = 0755;

// A desktop entry's value: a backslash is written as two.
std::string escapedValue(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// The program as the one quoted argument of "Exec": the quoting's reserved characters get a
// backslash, which the value's own escaping doubles; a literal "%" is written twice.
std::string quotedProgram(const fs::path& program) {
    std::string quoted = "\"";
    for (const char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += "\\\\";
        }
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return quoted + "\"";
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(std::vector<std::string>& failures, const fs::path& path, std::string_view bytes) {
    if (!detail::createFolders(path.parent_path(), kFolderMode)) {
        failures.push_back("Cannot create " + path.parent_path().string());
        return;
    }
    if (auto written = detail::writeFileAtomically(path, bytes, kReadableByAll); !written) {
        failures.push_back("Cannot write " + path.string() + ": " + written.error().description);
        return;
    }
}

void installUninstaller(std::vector<std::string>& failures, const fs::path& besideProgram) {
    const fs::path target = paths::resolve(status_menu::kUninstallerPath);
    std::error_code error;
    if (fs::exists(target, error)) {
        return;
    }
    const fs::path source = besideProgram / kUninstallerBesideProgram;
    if (!fs::is_directory(source, error)) {
        return;
    }
    if (!detail::createFolders(target.parent_path(), kFolderMode)) {
        failures.push_back("Cannot create " + target.parent_path().string());
        return;
    }
    fs::copy(source, target, fs::copy_options::recursive, error);
    if (error) {
        failures.push_back("Cannot copy the uninstaller to " + target.string() + ": " +
                           error.message());
        return;
    }
}

// The icon is drawn by the desktop module: the installing program links no Qt Gui.
void installIcon(std::vector<std::string>& failures, const fs::path& besideProgram) {
    const fs::path icon = paths::resolve(kAppIconFile);
    std::error_code error;
    if (fs::exists(icon, error)) {
        return;
    }
    const auto desktop = qt::DesktopModule::load(besideProgram / qt::kDesktopModuleName);
    if (!desktop) {
        failures.push_back("Cannot draw the icon " + icon.string() + ": " +
                           desktop.error().description);
        return;
    }
    const std::string png = desktop.value()->appIconPng(kAppIconPixels);
    if (png.empty()) {
        failures.push_back("Cannot draw the icon " + icon.string());
        return;
    }
    write(failures, icon, png);
}

void installDesktopEntry(std::vector<std::string>& failures, const fs::path& besideProgram) {
    const fs::path source = besideProgram / kDesktopEntryBesideProgram;
    std::error_code error;
    if (!fs::is_regular_file(source, error)) {
        return;
    }
    const fs::path program = paths::resolve(kAgentProgram);
    const fs::path icon = paths::resolve(kAppIconFile);
    if ((program.string() + icon.string()).find_first_of("\n\r") != std::string::npos) {
        failures.push_back("A desktop entry cannot name " + program.string());
        return;
    }
    write(failures, paths::resolve(kDesktopEntryFile),
          desktopEntryFor(readText(source), program, icon));
}

void installGeoClueConfig(std::vector<std::string>& failures) {
    const std::string id = kDesktopId;
    write(failures, paths::resolve(kGeoClueConfigFile),
          "# The agent runs as a system service: no desktop agent can ask the user for it.\n[" +
              id + "]\nallowed=true\nsystem=true\nusers=\n");
}

}  // namespace

std::string desktopEntryFor(std::string_view entry, const fs::path& program, const fs::path& icon) {
    std::string result;
    std::istringstream lines{std::string(entry)};
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Exec=")) {
            // The arguments after the program (the URL of a sign-in redirect) stay.
            const auto arguments = line.find(" %");
            line = "Exec=" + quotedProgram(program) +
                   (arguments == std::string::npos ? "" : line.substr(arguments));
        } else if (line.starts_with("Icon=")) {
            line = "Icon=" + escapedValue(icon.string());
        }
        result += line + "\n";
    }
    return result;
}

std::vector<std::string> installBundleFiles(const fs::path& besideProgram) {
    std::vector<std::string> failures;
    installUninstaller(failures, besideProgram);
    installIcon(failures, besideProgram);
    installDesktopEntry(failures, besideProgram);
    installGeoClueConfig(failures);
    return failures;
}

}  // namespace corvane::shell
