#include <gtest/gtest.h>

#include <thread>

#include "Corvane_Agent/jit_admin/CreateJITRequestController.h"
#include "Corvane_Agent/jit_admin/JITServerRequest.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::jit {
namespace {

using Sheet = CreateJITRequestController;

// What the sheet asked of the toolkit.
class RecordingSheetPresenter : public JITRequestSheetPresenter {
  public:
    void dismissSheet() override { ++dismissals; }
    void showAlert(const Alert& shown, std::function<void(bool)> closed) override {
        alert = shown;
        close = std::move(closed);
    }
    int dismissals = 0;
    std::optional<Alert> alert;
    std::function<void(bool)> close;
};

// One call of the service.
struct Sent {
    std::int32_t minutes = 0;
    std::string userName;
    std::string reason;
    std::optional<std::string> extendedId;
};

class CreateJITRequestSheetTest : public ::testing::Test {
  protected:
    ~CreateJITRequestSheetTest() override {
        sheet_.reset();
        corvane::testing::pumpMainUntilIdle();
        log_->uninstall();
    }
    std::shared_ptr<Sheet> open(Sheet::Mode mode, std::optional<JJITRequestModel> job = {},
                                bool withPresenter = true) {
        sheet_ = Sheet::make(
            {center_, DispatchQueue::main(), [this] { return enrollment_; },
             [this](const std::string& names) { return names == "alice" && aliceIsAdmin_; },
             [this](std::int32_t minutes, const std::string& user, const std::string& reason,
                    const std::optional<JJITRequestModel>& selected) {
                 sent_.push_back(
                     {minutes, user, reason, selected ? selected->jitId : std::nullopt});
             },
             consoleUser_});
        sheet_->mode = mode;
        sheet_->selectedJob = std::move(job);
        if (withPresenter) {
            sheet_->setPresenter(&presenter_);
        }
        sheet_->viewDidLoad();
        sheet_->viewWillAppear();
        return sheet_;
    }
    void fill(const std::string& reason, int index) {
        sheet_->setReason(reason);
        sheet_->onChangeJITDurationOptions(index);
    }

    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    NotificationCenter center_;
    RecordingSheetPresenter presenter_;
    int enrollment_ = 1;
    std::string consoleUser_ = "alice";
    bool aliceIsAdmin_ = false;
    std::vector<Sent> sent_;
    std::shared_ptr<Sheet> sheet_;
};

TEST_F(CreateJITRequestSheetTest, TextsFollowTheModeAndTheAccountIsTheConsoleUser) {
    struct Case {
        Sheet::Mode mode;
        const char* title;
        const char* button;
    };
    for (const auto& one :
         {Case{Sheet::Mode::newRequest, "Create Just-In Time Access Request", "Request Access"},
          Case{Sheet::Mode::extensionRequest, "Request Extension", "Request Extension"}}) {
        JJITRequestModel job;
        job.jitId = "J-1";
        job.userName = "bob";
        const auto sheet =
            open(one.mode,
                 one.mode == Sheet::Mode::extensionRequest ? std::optional(job) : std::nullopt);
        EXPECT_EQ(sheet->requestTitle().text, one.title);
        EXPECT_EQ(sheet->requestAccessButton().text, one.button);
        EXPECT_EQ(sheet->accoutNameField().text, "alice");
        EXPECT_FALSE(sheet->accoutNameField().enabled);
        EXPECT_EQ(sheet->accountNameToolTip().toolTip,
                  "Name of the account for which the JIT Request is about to be created");
        EXPECT_EQ(sheet->requestDurationToolTip().toolTip,
                  "Specify the duration of the Just-In-Time Access request");
        EXPECT_EQ(sheet->reasonToolTip().toolTip,
                  "Specify  the reason for requesting Just-In-Time Access");
    }
}

TEST_F(CreateJITRequestSheetTest, OnlyACompleteFormEnablesTheButtonAndEveryChangeClearsTheWarning) {
    const auto sheet = open(Sheet::Mode::newRequest);
    struct Case {
        const char* reason;
        int index;
        bool complete;
    };
    for (const auto& one : {Case{"", 3, false}, Case{" \t\n\r ", 3, false},
                            Case{"need it", 0, false}, Case{"need it", 8, true}}) {
        SCOPED_TRACE(one.reason);
        fill(one.reason, one.index);
        EXPECT_EQ(sheet->requestAccessButton().enabled, one.complete);
        EXPECT_EQ(sheet->requestAccessButton().colorHex,
                  one.complete ? Sheet::kBlueBezel : Sheet::kGrayBezel);
    }
    enrollment_ = 0;
    sheet->requestAccessGotClicked();
    ASSERT_FALSE(sheet->warningMsgField().text.empty());
    sheet->setReason("need it!");
    EXPECT_EQ(sheet->warningMsgField().text, "");
    sheet->requestAccessGotClicked();
    sheet->onChangeJITDurationOptions(2);
    EXPECT_EQ(sheet->warningMsgField().text, "");
}

TEST_F(CreateJITRequestSheetTest, SendChecksRefuseOrSendAsTyped) {
    // "e" with a combining accent and a family emoji count one character each.
    const std::string accent = "e\xCC\x81";
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string long150 = accent + family + std::string(148, 'x');
    struct Case {
        const char* name;
        int enrollment;
        std::string reason;
        int index;
        bool admin;
        bool extension;
        std::string warning;  // "" : sent
        std::int32_t minutes;
        std::string consoleUser = "alice";
    };
    const Case cases[] = {
        {"not enrolled", 0, "why", 1, false, false, "you are Not Enrolled to server", 0},
        {"state unknown", 2, "why", 1, false, false, "you are Not Enrolled to server", 0},
        {"html", 1, "<b>x</b>", 1, false, false, "HTML tags are not permitted", 0},
        {"150 characters", 1, long150, 2, false, false, "", 60},
        {"151 characters", 1, long150 + "y", 2, false, false,
         "Character count should not be more than 150.", 0},
        {"blanks around", 1, "  why \n", 3, false, false, "", 120},
        {"admin asks anew", 1, "why", 1, true, false, "User alice is already Admin.", 0},
        {"admin extends", 1, "why", 1, true, true, "", 30},
        {"nobody at the console", 1, "why", 1, false, false, Sheet::kNoAccountName, 0, ""},
        {"nobody at the console extends", 1, "why", 1, false, true, Sheet::kNoAccountName, 0, ""},
        {"blank console user", 1, "why", 1, false, false, Sheet::kNoAccountName, 0, " "},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        JJITRequestModel job;
        job.jitId = "J-9";
        consoleUser_ = one.consoleUser;
        open(one.extension ? Sheet::Mode::extensionRequest : Sheet::Mode::newRequest,
             one.extension ? std::optional(job) : std::nullopt);
        enrollment_ = one.enrollment;
        aliceIsAdmin_ = one.admin;
        sent_.clear();
        fill(one.reason, one.index);
        sheet_->requestAccessGotClicked();
        EXPECT_EQ(sheet_->warningMsgField().text, one.warning);
        if (one.warning.empty()) {
            ASSERT_EQ(sent_.size(), 1u);
            EXPECT_EQ(sent_[0].minutes, one.minutes);
            EXPECT_EQ(sent_[0].userName, "alice");
            EXPECT_EQ(sent_[0].reason, one.reason);
            EXPECT_EQ(sent_[0].extendedId,
                      one.extension ? std::optional<std::string>("J-9") : std::nullopt);
        } else {
            EXPECT_TRUE(sent_.empty());
        }
    }
    const std::int32_t expected[] = {0, 30, 60, 120, 180, 300, 480, 600, 1440, 0};
    for (int index = 0; index < 10; ++index) {
        EXPECT_EQ(Sheet::minutesForIndex(index), expected[index]) << index;
    }
}

TEST_F(CreateJITRequestSheetTest, ServiceNotificationsCloseTheSheetOnTheMainLoop) {
    open(Sheet::Mode::newRequest);
    std::thread([this] { center_.post(kDismissCreateJITRequestController); }).join();
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return presenter_.dismissals == 1; }));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "dismissViewController got called"));

    std::thread([this] { center_.post(kErrorInCreatingJITRequest); }).join();
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return presenter_.alert.has_value(); }));
    EXPECT_EQ(presenter_.alert->messageText, "JIT Request Failed");
    EXPECT_EQ(presenter_.alert->informativeText, "Something Went Wromg. Please try again later.");
    EXPECT_EQ(presenter_.alert->button, "OK");
    EXPECT_EQ(presenter_.dismissals, 1);
    presenter_.close(true);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Ok pressed true"));
    EXPECT_EQ(presenter_.dismissals, 2);
}

TEST_F(CreateJITRequestSheetTest, SheetWithoutPresenterCannotCloseItself) {
    open(Sheet::Mode::newRequest, std::nullopt, false);
    sheet_->cancelBtn();
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "self.presenting is nil"));
}

TEST_F(CreateJITRequestSheetTest, AppearanceChangeRecoloursTheAccountName) {
    const auto sheet = open(Sheet::Mode::newRequest);
    std::vector<std::string> changes;
    sheet->setChangeObserver([&](const std::string& name) { changes.push_back(name); });
    EXPECT_EQ(sheet->accoutNameField().colorHex, Sheet::kBlackText);
    sheet->interfaceModeChanged(true);
    EXPECT_EQ(sheet->accoutNameField().colorHex, Sheet::kWhiteText);
    EXPECT_EQ(changes, std::vector<std::string>{Sheet::kAccoutNameField});
    sheet->interfaceModeChanged(false);
    EXPECT_EQ(sheet->accoutNameField().colorHex, Sheet::kBlackText);
}

}  // namespace
}  // namespace corvane::jit
