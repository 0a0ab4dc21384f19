#include <gtest/gtest.h>

#include "Corvane_Agent/jit_admin/CorvaneJITAdminController.h"
#include "Corvane_Agent/jit_admin/JITRequestDisplay.h"
#include "tests/Corvane_Agent/jit_admin/JITRequestTestSupport.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;

// Opens sheets over the requesting service, as the tab's page does, and closes them.
class SheetHost : public JITAdminPresenter, public JITRequestSheetPresenter {
  public:
    explicit SheetHost(std::function<std::shared_ptr<CreateJITRequestController>()> make)
        : make_(std::move(make)) {}
    void presentRequestSheet(CreateJITRequestController::Mode mode,
                             const std::optional<JJITRequestModel>& job) override {
        sheet = make_();
        sheet->mode = mode;
        sheet->selectedJob = job;
        sheet->setPresenter(this);
        sheet->viewDidLoad();
        sheet->viewWillAppear();
    }
    void dismissSheet() override { ++dismissals; }
    void showAlert(const Alert&, std::function<void(bool)> closed) override { closed(true); }

    std::shared_ptr<CreateJITRequestController> sheet;
    int dismissals = 0;

  private:
    std::function<std::shared_ptr<CreateJITRequestController>()> make_;
};

class JITRequestEndToEndTest : public testing::JITRequestTest {
  protected:
    ~JITRequestEndToEndTest() override {
        if (host_.sheet) {
            host_.sheet->setPresenter(nullptr);
        }
        host_.sheet.reset();
        tab_.reset();
        corvane::testing::pumpMainUntilIdle();
    }

    SheetHost host_{[this] {
        return CreateJITRequestController::make(
            {center_, DispatchQueue::main(), [] { return 1; },
             [this](const std::string& names) { return requester_->areAllUsersAdmins(names); },
             [this](std::int32_t minutes, const std::string& user, const std::string& reason,
                    const std::optional<JJITRequestModel>& job) {
                 requester_->createAJitRequestToServer(minutes, user, reason, job);
             },
             "alice"});
    }};
    std::shared_ptr<CorvaneJITAdminController> tab_ = CorvaneJITAdminController::make(
        {preferences_, center_, DispatchQueue::main(), clock_, *requestNow_, helper(),
         [this](std::function<void(std::size_t)> completion) {
             requester_->countDeviceRequests(std::move(completion));
         },
         host_, "UTC"});
};

TEST_F(JITRequestEndToEndTest, RequestFromTheSheetIsShownPendingThenActiveAndCountsDown) {
    tab_->viewDidLoad();
    tab_->viewWillAppear();
    tab_->createRequestPressed();
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return host_.sheet != nullptr; }));
    host_.sheet->setReason("Install the printer driver");
    host_.sheet->onChangeJITDurationOptions(2);
    host_.sheet->requestAccessGotClicked();
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] {
        return host_.dismissals == 1 && tab_->jobs().size() == 1 &&
               tab_->cellText(0, kStatusColumn) == "PENDING";
    }));
    ASSERT_EQ(posts().size(), 1u);
    const auto jitId = corvane::testing::requestField(posts()[0].plainBody, "JitId");
    ASSERT_TRUE(jitId.has_value());
    EXPECT_EQ(tab_->jobs()[0].jitId, jitId);
    EXPECT_EQ(tab_->cellText(0, kDurationColumn), "60 Minutes");

    JJITRequestModel response;
    response.jitId = jitId;
    response.type = "JitResponse";
    response.status = "ACTIVE";
    response.userName = "alice";
    response.durationInMinutes = 60;
    response.reason = "approved";
    JobModel envelope;
    envelope.jobId = "J1";
    envelope.rowId = "Q1";
    requester_->invoke(response, envelope);
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] {
        return !acks_->acks().empty() && tab_->jobs().size() == 1 &&
               tab_->cellText(0, kStatusColumn) == "ACTIVE";
    }));
    settle();
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] {
        return tab_->cellText(0, kStatusColumn) == "ACTIVE" && tab_->remainingTimeCell(0) != "N/A";
    }));
    const std::string before = tab_->cellText(0, kRemainingTimeColumn);
    clock_.advance(100ms);
    corvane::testing::pumpMainUntilIdle();
    requestNow_->set(requestNow_->getCurrentDate() + 1s);
    clock_.advance(1s);
    corvane::testing::pumpMainUntilIdle();
    EXPECT_NE(tab_->remainingTimeCell(0), before);
    EXPECT_EQ(tab_->remainingTimeCell(0), tab_->cellText(0, kRemainingTimeColumn));
}

}  // namespace
}  // namespace corvane::jit
