#include "Corvane_Agent/jit_admin/JITAdminPage.h"

#include <string>
#include <utility>

#include "Corvane_Agent/core/Logger.h"

namespace corvane::jit {

JITAdminPage::JITAdminPage(SheetFactory makeSheet)
    : TabPage(main_tab::kJITPage), makeSheet_(std::move(makeSheet)) {}

void JITAdminPage::presentRequestSheet(jit::CreateJITRequestController::Mode mode,
                                       const std::optional<JJITRequestModel>& selectedJob) {
    auto sheet = makeSheet_(mode, selectedJob);
    if (!sheet || !opener_) {
        LOG_INFO(std::string("presentAsSheet ") + jit::CreateJITRequestController::kIdentifier);
        return;
    }
    opener_(std::move(sheet));
}

}  // namespace corvane::jit
