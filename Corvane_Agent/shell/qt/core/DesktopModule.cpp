#include "Corvane_Agent/shell/qt/core/DesktopModule.h"

#include <dlfcn.h>

#include "platform/ui/qt/core/TrustedModule.h"

namespace corvane::shell::qt {

Result<std::unique_ptr<DesktopModule>> DesktopModule::load(const std::filesystem::path& module) {
    auto entry = ui::qt::loadTrustedModule(module, kDesktopEntryName, RTLD_GLOBAL);
    if (!entry) {
        return entry.error();
    }
    using Entry = DesktopModule* (*)();
    return std::unique_ptr<DesktopModule>(reinterpret_cast<Entry>(entry.value())());
}

}  // namespace corvane::shell::qt
