#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Corvane_Agent/jit_admin/CorvaneJITAdminController.h"
#include "Corvane_Agent/ui/TabPage.h"

namespace corvane::jit {

// The just-in-time tab as a page of the main window: its model, and the request sheets it opens,
// each made over the agent's just-in-time service for the console user. The toolkit page sets
// the sheet opener; until then an opening is only logged.
//
// Thread-safety: main thread only.
class JITAdminPage : public TabPage, public jit::JITAdminPresenter {
  public:
    using SheetFactory = std::function<std::shared_ptr<jit::CreateJITRequestController>(
        jit::CreateJITRequestController::Mode, const std::optional<JJITRequestModel>&)>;
    using SheetOpener = std::function<void(std::shared_ptr<jit::CreateJITRequestController>)>;

    explicit JITAdminPage(SheetFactory makeSheet);

    // Made after the page, as the model presents through it.
    void setModel(std::shared_ptr<jit::CorvaneJITAdminController> model) {
        model_ = std::move(model);
    }
    jit::CorvaneJITAdminController& model() { return *model_; }
    void setSheetOpener(SheetOpener opener) { opener_ = std::move(opener); }

    void presentRequestSheet(jit::CreateJITRequestController::Mode mode,
                             const std::optional<JJITRequestModel>& selectedJob) override;

  private:
    const SheetFactory makeSheet_;
    SheetOpener opener_;
    std::shared_ptr<jit::CorvaneJITAdminController> model_;
};

}  // namespace corvane::jit
