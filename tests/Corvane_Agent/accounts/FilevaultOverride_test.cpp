#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Corvane_Agent/accounts/FilevaultRecoveryKeyOverrideHandler.h"
#include "Corvane_Agent/helper_client/KeychainUtil.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/accounts/ServiceAccountLifecycleBed.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/Corvane_Agent/jobs/RecordingJobHandlers.h"
#include "tests/support/FileReads.h"

// The FileVault recovery-key change with the real helper tool and its keychain, the recording stub
// as "ChangeFilevaultKey.sh", the credential sheets recorded by the window layer and the
// acknowledgements recorded as the job engine receives them. Helper replies arrive on the helper's
// threads while the main loop runs the sheets and their timers.
namespace corvane {
namespace {

using namespace std::chrono_literals;
using Model = FilevaultRecoveryKeyOverrideModel;
using Ack = std::vector<std::string>;

constexpr const char* kScript = "ChangeFilevaultKey.sh";
constexpr const char* kChangedOutput = "FileVault recovery key changed successfully.\n";
constexpr const char* kRefusedOutput = "User could not be authenticated.\n";

Model jobModel(std::optional<std::string> method, std::string suffix = "1") {
    return Model{std::move(method), "admin",      "Adm1n pw",
                 "OVERRIDE_KIND",   "J" + suffix, "Q" + suffix};
}

class FilevaultOverrideTest : public testing::RootStepsTest {
  protected:
    FilevaultOverrideTest() {
        installStub(kScript, kChangedOutput);
        std::ofstream(stubFolder() / (std::string(kScript) + ".input"));
    }
    ~FilevaultOverrideTest() override {
        // A flag write the change did not wait for may still be on its way to the helper: each
        // call in flight keeps its time-out on the helper bed's clock.
        // A reply's own work may start the next call: no call for a while means none is coming.
        for (int quiet = 0; quiet < 3;) {
            EXPECT_TRUE(testing::pumpMainUntil([&] { return bed_.clock.pendingCount() == 0; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            quiet = bed_.clock.pendingCount() == 0 ? quiet + 1 : 0;
        }
        // Sheets still open, and their time limits, hold the handler only weakly; the showings
        // still due are cancelled by the handler's end.
        handler_.reset();
        clock_.advance(10min);
        testing::pumpMainUntilIdle();
    }

    FilevaultOverrideEnvironment environment() {
        FilevaultOverrideEnvironment made;
        made.helper = &bed_.remote;
        made.clock = &clock_;
        made.mainQueue = &DispatchQueue::main();
        made.windows = [windows = windows_] { return windows; };
        made.budget = budget_;
        made.serviceAccount = lifecycle_.service;
        made.acknowledger = acks_;
        made.isExecutableCommand = [this](std::string_view) { return envExecutable_.load(); };
        return made;
    }
    FilevaultRecoveryKeyOverrideHandler& handler() {
        if (!handler_) {
            handler_ = FilevaultRecoveryKeyOverrideHandler::make(environment());
        }
        return *handler_;
    }
    // The password the script read last: the helper hands it over on standard input, one line,
    // with "-" in its place among the arguments.
    std::string lastPassword() const {
        std::istringstream lines(
            testing::readFile(stubFolder() / (std::string(kScript) + ".input")));
        std::string line;
        std::string last;
        while (std::getline(lines, line)) {
            last = line;
        }
        return last;
    }
    // The dispatcher's steps for one job.
    void runJob(const Model& model) {
        handler().setFileVaultObject(model);
        auto held = handler_;
        handler().getFileVaultRecoveryKeyOverrideStatusFromKeychain(
            [held](bool done) { held->startOverrideUnlessDone(done); });
    }
    std::vector<Ack> acks() const {
        std::vector<Ack> made;
        for (const auto& call : log_calls_->callsTo("ack")) {
            made.push_back(call.args);
        }
        return made;
    }
    bool waitForAcks(std::size_t count) {
        return testing::pumpMainUntil([&] { return acks().size() >= count; });
    }
    std::vector<std::shared_ptr<UserCredentialViewController>> sheets() const {
        std::vector<std::shared_ptr<UserCredentialViewController>> made;
        for (const auto& sheet : windows_->credentialSheets()) {
            made.push_back(std::dynamic_pointer_cast<UserCredentialViewController>(sheet));
        }
        return made;
    }
    std::shared_ptr<UserCredentialViewController> waitForSheet(std::size_t count) {
        testing::pumpMainUntil([&] { return sheets().size() >= count; });
        const auto shown = sheets();
        return shown.size() >= count ? shown[count - 1] : nullptr;
    }
    std::vector<std::string> alertTexts() const {
        std::vector<std::string> texts;
        for (const auto& alert : windows_->alerts()) {
            texts.push_back(alert.alertMsgValue);
        }
        return texts;
    }
    // Lets the alerts' second pass until `count` alerts were shown. An answer's alert is timed on
    // the thread that checked the answer, just after the attempt that answer() waits for is
    // counted, so the first second may pass before the alert's timer is set: each second gets
    // the real time a loaded machine may need to set it.
    void settleAlerts(std::size_t count) {
        testing::pumpMainUntilIdle();
        for (int pass = 0; pass < 5 && windows_->alerts().size() < count; ++pass) {
            clock_.advance(1s);
            testing::pumpMainUntil([&] { return windows_->alerts().size() >= count; }, 2s);
        }
    }
    // "" for no item; "<unread>" when it could not be read.
    std::string storedFlag() {
        testing::CallWaiter<Result<std::string>> read;
        KeychainUtil::readString("CorvaneVornGeneric", "fileVaultOverrideStaus", true,
                                 read.completion(), bed_.remote);
        const auto answer = read.wait();
        return answer && answer->ok() ? answer->value() : "<unread>";
    }
    void storeFlag(const std::string& value) {
        testing::CallWaiter<Result<bool>> stored;
        KeychainUtil::storeString("CorvaneVornGeneric", "fileVaultOverrideStaus", value, true,
                                  stored.completion(), bed_.remote);
        ASSERT_TRUE(stored.wait().value_or(false).ok());
    }
    // OK on `sheet` with the typed credentials; waits for the change's answer to be counted or
    // acknowledged.
    void answer(const std::shared_ptr<UserCredentialViewController>& sheet,
                const std::string& output) {
        setStubOutput(kScript, output);
        const auto attempts = budget_->filevaultAttemptLog().size();
        const auto acknowledged = acks().size();
        sheet->onClickOkBtn(" admin ", "typed pw");
        EXPECT_TRUE(testing::pumpMainUntil([&] {
            return budget_->filevaultAttemptLog().size() > attempts || acks().size() > acknowledged;
        }));
    }

    // The sheets' and showings' time, apart from the helper connection's time-outs.
    ManualClock clock_;
    std::shared_ptr<ui::RecordingWindowLayer> windows_ =
        std::make_shared<ui::RecordingWindowLayer>(clock_, "Corvane Agent");
    std::shared_ptr<FileVaultPromptBudget> budget_ = std::make_shared<FileVaultPromptBudget>();
    std::shared_ptr<testing::CallLog> log_calls_ = std::make_shared<testing::CallLog>();
    std::shared_ptr<testing::RecordingAcknowledger> acks_ =
        std::make_shared<testing::RecordingAcknowledger>(log_calls_);
    std::atomic<bool> envExecutable_{true};
    testing::LifecycleBed lifecycle_;
    std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> handler_;
};

TEST_F(FilevaultOverrideTest, StoredTrueEndsTheJobAtOnceAndAnyOtherValueRunsTheChange) {
    struct Case {
        std::optional<std::string> stored;
        bool runs;
    };
    const std::vector<Case> cases{{"true", false}, {"TRUE", false}, {"yes", true}, {{}, true}};
    // A change that does not store the flag, so each case sees only its own.
    setStubOutput(kScript, "done\n");
    std::size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("none"));
        log_calls_->clear();
        if (c.stored) {
            storeFlag(*c.stored);
        } else {
            testing::CallWaiter<Result<bool>> removed;
            KeychainUtil::removeString("CorvaneVornGeneric", "fileVaultOverrideStaus", true,
                                       removed.completion(), bed_.remote);
            ASSERT_TRUE(removed.wait().has_value());
        }
        budget_->reset(0);
        runJob(jobModel("AdminCreds"));
        ASSERT_TRUE(waitForAcks(1));
        EXPECT_EQ(acks(),
                  (std::vector<Ack>{{"Q1", "J1", "true", "<none>", "{jobKind=OVERRIDE_KIND}"}}));
        runs += c.runs ? 1 : 0;
        EXPECT_EQ(stubCalls(kScript).size(), runs);
        // Every start gives the full budget; an immediate success starts nothing.
        EXPECT_EQ(budget_->totalPromptAttemptForFileVault(), c.runs ? 3 : 0);
    }
}

TEST_F(FilevaultOverrideTest, UnreadableFlagIsLoggedAsAnErrorAndTheChangeRuns) {
    testing::ScriptedHelper unreachable;
    unreachable.unreachable = true;
    auto made = environment();
    made.keychainHelper = &unreachable;
    handler_ = FilevaultRecoveryKeyOverrideHandler::make(std::move(made));
    budget_->reset(1);
    budget_->recordAttempt("Cancelled", "");
    runJob(jobModel("AdminCreds"));
    ASSERT_TRUE(waitForAcks(1));
    EXPECT_TRUE(log_->contains("Error retrieving FileVault Override Status from Keychain: "));
    EXPECT_EQ(stubCalls(kScript).size(), 1u);
    EXPECT_TRUE(budget_->filevaultAttemptLog().empty());
    EXPECT_EQ(budget_->totalPromptAttemptForFileVault(), 3);
}

TEST_F(FilevaultOverrideTest, AdminCredsOutputsDecideTheAcknowledgementAndTheFlag) {
    struct Case {
        const char* name;
        std::string output;
        int status;
        Ack ack;
        bool flagStored;
    };
    const std::vector<Case> cases{
        {"changed",
         kChangedOutput,
         0,
         {"Q1", "J1", "true", "<none>", "{jobKind=OVERRIDE_KIND}"},
         true},
        {"both texts",
         std::string(kRefusedOutput) + kChangedOutput,
         0,
         {"Q1", "J1", "true", "<none>", "{jobKind=OVERRIDE_KIND}"},
         true},
        {"refused",
         kRefusedOutput,
         1,
         {"Q1", "J1", "false", "Invalid Credentials", "{jobKind=OVERRIDE_KIND}"},
         false},
        {"neither",
         "NEWKEY-1234\n",
         0,
         {"Q1", "J1", "true", "<none>", "{jobKind=OVERRIDE_KIND}"},
         false},
        {"neither, failed",
         "ChangeFilevaultKey.sh: no LUKS volume\n",
         1,
         {"Q1", "J1", "false", "ChangeFilevaultKey.sh: no LUKS volume\n",
          "{jobKind=OVERRIDE_KIND}"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_calls_->clear();
        testing::CallWaiter<Result<bool>> removed;
        KeychainUtil::removeString("CorvaneVornGeneric", "fileVaultOverrideStaus", true,
                                   removed.completion(), bed_.remote);
        ASSERT_TRUE(removed.wait().has_value());
        setStubOutput(kScript, c.output, c.status);
        handler().overrideRecoveryKey(jobModel("AdminCreds"));
        ASSERT_TRUE(waitForAcks(1));
        EXPECT_EQ(acks().front(), c.ack);
        if (c.flagStored) {
            EXPECT_TRUE(testing::pumpMainUntil([&] { return storedFlag() == "true"; }));
            EXPECT_TRUE(testing::pumpMainUntil([&] {
                return log_->contains("FileVault Override Status saved to Keychain: true");
            }));
        } else {
            EXPECT_EQ(storedFlag(), "");
        }
        ASSERT_TRUE(testing::pumpMainUntil([&] { return log_->contains("Output : "); }));
        EXPECT_FALSE(log_->contains("NEWKEY")) << "the output is never logged";
    }
    EXPECT_EQ(stubCalls(kScript).back(), (std::vector<std::string>{"admin", "-"}));
    EXPECT_EQ(lastPassword(), "Adm1n pw");
    EXPECT_NE(bed_.helperLog().find("****"), std::string::npos);
    EXPECT_EQ(bed_.helperLog().find("Adm1n pw"), std::string::npos);

    // An absent password goes as the empty text; absent identifiers and kind go as "".
    log_calls_->clear();
    setStubOutput(kScript, "");
    handler().overrideRecoveryKey(Model{"AdminCreds", "admin", {}, {}, {}, {}});
    ASSERT_TRUE(waitForAcks(1));
    EXPECT_EQ(stubCalls(kScript).back(), (std::vector<std::string>{"admin", "-"}));
    EXPECT_EQ(lastPassword(), "");
    EXPECT_EQ(acks().front(), (Ack{"", "", "true", "<none>", "{jobKind=}"}));
}

TEST_F(FilevaultOverrideTest, ScriptThatCannotRunOrNoShellOrNoHelperFails) {
    std::filesystem::remove(launchhd() / kScript);
    handler().overrideRecoveryKey(jobModel("AdminCreds"));
    ASSERT_TRUE(waitForAcks(1));
    EXPECT_EQ(acks()[0][2], "false");
    EXPECT_NE(acks()[0][3].find("ChangeFilevaultKey.sh: No such file or directory"),
              std::string::npos)
        << acks()[0][3];

    envExecutable_ = false;
    handler().overrideRecoveryKey(jobModel("AdminCreds", "2"));
    ASSERT_TRUE(waitForAcks(2));
    EXPECT_EQ(acks()[1],
              (Ack{"Q2", "J2", "false", "Invalid shell command", "{jobKind=OVERRIDE_KIND}"}));

    envExecutable_ = true;
    testing::ScriptedHelper unreachable;
    unreachable.unreachable = true;
    auto made = environment();
    made.helper = &unreachable;
    made.keychainHelper = &bed_.remote;
    auto noHelper = FilevaultRecoveryKeyOverrideHandler::make(std::move(made));
    noHelper->overrideRecoveryKey(jobModel("AdminCreds", "3"));
    ASSERT_TRUE(waitForAcks(3));
    EXPECT_EQ(acks()[2][2], "false");
    EXPECT_TRUE(log_->contains("changeFileVaultRecoveryKey Error : " + acks()[2][3]));
    EXPECT_TRUE(stubCalls(kScript).empty());

    // Without the script the user is not asked for credentials: the job fails at once.
    handler().overrideRecoveryKey(jobModel(std::nullopt, "4"));
    ASSERT_TRUE(waitForAcks(4));
    EXPECT_EQ(acks()[3][2], "false");
    EXPECT_NE(acks()[3][3].find("ChangeFilevaultKey.sh: No such file or directory"),
              std::string::npos)
        << acks()[3][3];
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(sheets().empty());
}

// Where the script's check finds no key that could change (no LUKS volume, no escrow), the user
// is never asked: the job fails at once with the check's words, the script having seen no
// credentials.
TEST_F(FilevaultOverrideTest, WhereNoKeyCanChangeNobodyIsAskedAndTheJobFailsAtOnce) {
    const std::string noEscrow =
        "ChangeFilevaultKey.sh: the recovery key of /dev/sda3 was not changed: this machine has "
        "no escrow that would keep a new recovery key\n";
    setStubOutput(kScript, noEscrow, 1);
    runJob(jobModel("Prompt"));
    ASSERT_TRUE(waitForAcks(1));
    EXPECT_EQ(acks()[0], (Ack{"Q1", "J1", "false", noEscrow, "{jobKind=OVERRIDE_KIND}"}));
    clock_.advance(480s);
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(sheets().empty());
    EXPECT_EQ(budget_->filevaultAttemptLog().size(), 0u);
    EXPECT_EQ(stubCalls(kScript), (std::vector<std::vector<std::string>>{{"--check"}}));
    EXPECT_EQ(acks().size(), 1u);
}

TEST_F(FilevaultOverrideTest, MethodsMatchExactlyAndTheServiceAccountStateDecides) {
    using Status = ServiceAccountStatus;
    struct Case {
        const char* name;
        std::optional<Status> state;
        std::optional<std::string> password;
        Ack ack;
    };
    const std::string kind = "{jobKind=OVERRIDE_KIND}";
    const std::vector<Case> cases{
        {"no state",
         {},
         {},
         {"Q1", "J1", "false",
          "FileVault override failed as the Service Account is not available on the target "
          "device.",
          kind}},
        {"failed",
         Status::failed,
         {},
         {"Q1", "J1", "false",
          "FileVault override failed as the Service Account is not available on the target "
          "device.",
          kind}},
        {"disabled",
         Status::disabled,
         {},
         {"Q1", "J1", "false",
          "FileVault override failed as the Service Account is Disable on the target device.",
          kind}},
        {"no password",
         Status::successwithsecuretoken,
         {},
         {"Q1", "J1", "false",
          "FileVault override failed as the Service Account Password is not available on the "
          "target device.",
          kind}},
        {"ready",
         Status::successwithsecuretoken,
         "svc-Secret1",
         {"Q1", "J1", "true", "<none>", kind}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_calls_->clear();
        if (c.state) {
            lifecycle_.storeState({1, lifecycle_.clock.now(), *c.state});
        }
        if (c.password) {
            lifecycle_.service->saveServiceAccountPassword(*c.password);
            ASSERT_TRUE(
                testing::pumpMainUntil([&] { return lifecycle_.storedPassword() == c.password; }));
        }
        handler().overrideRecoveryKey(jobModel("ServiceAccount"));
        ASSERT_TRUE(waitForAcks(1));
        EXPECT_EQ(acks().front(), c.ack);
    }
    EXPECT_EQ(stubCalls(kScript),
              (std::vector<std::vector<std::string>>{{"_corvaneserviceaccount", "-"}}));
    EXPECT_EQ(lastPassword(), "svc-Secret1");

    // A method that differs only in case, or none, takes the sheet.
    handler().overrideRecoveryKey(jobModel("admincreds"));
    ASSERT_TRUE(waitForSheet(1));
    handler().overrideRecoveryKey(jobModel(std::nullopt));
    ASSERT_TRUE(waitForSheet(2));
    // Before each sheet, only the check whether a key could change here.
    EXPECT_EQ(stubCalls(kScript), (std::vector<std::vector<std::string>>{
                                      {"_corvaneserviceaccount", "-"}, {"--check"}, {"--check"}}));
}

TEST_F(FilevaultOverrideTest, SheetsComeAtZero180And480SecondsEachLoweringTheBudget) {
    const Model model = jobModel("Prompt");
    runJob(model);
    const auto first = waitForSheet(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title(), "Admin credentials Required");
    EXPECT_EQ(first->filevaultObject, model);
    EXPECT_TRUE(log_->contains("showUserCredentialPromt open promt with remaining prompt count 2"));
    clock_.advance(179s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(sheets().size(), 1u);
    clock_.advance(1s);
    ASSERT_TRUE(waitForSheet(2));
    EXPECT_TRUE(log_->contains("showUserCredentialPromt open promt with remaining prompt count 1"));
    clock_.advance(300s);
    const auto third = waitForSheet(3);
    ASSERT_TRUE(third);
    EXPECT_TRUE(log_->contains("showUserCredentialPromt open promt with remaining prompt count 0"));
    EXPECT_EQ(third->filevaultObject, model);
    handler().showUserCredentialPromt(model);
    EXPECT_TRUE(
        log_->contains("AppDelegate.sharedAppDelegate().totalPromptAttemptForFileVault is 0"));
    testing::pumpMainUntilIdle();
    EXPECT_EQ(sheets().size(), 3u);
    EXPECT_TRUE(acks().empty()) << "the sheets acknowledge, not the handler";

    // A factory that makes nothing shows nothing.
    auto made = environment();
    made.makeViewController = [](UserCredentialViewEnvironment) {
        return std::shared_ptr<UserCredentialViewController>();
    };
    budget_->reset(1);
    FilevaultRecoveryKeyOverrideHandler::make(std::move(made))->showUserCredentialPromt(model);
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return log_->contains("Failed to cast the view controller to UserCredentialViewController");
    }));
    EXPECT_EQ(sheets().size(), 3u);
}

TEST_F(FilevaultOverrideTest, SheetAnswersCountDownTellTheUserAndAcknowledgeAtTheEnd) {
    const std::string takeover =
        "The FileVault takeover has not been completed, as you either cancelled the process or "
        "entered incorrect credentials";
    struct Case {
        const char* name;
        std::vector<char> answers;  // w: wrong, c: cancel
        std::vector<std::string> alerts;
        Ack ack;
    };
    const std::string kind = "{jobKind=OVERRIDE_KIND}";
    const std::vector<Case> cases{
        {"wrong three times",
         {'w', 'w', 'w'},
         {"The username or password entered is incorrect. You will be prompted again in a few "
          "minutes, and you have 2 attempts remaining.",
          "The username or password entered is incorrect. You will be prompted again in a few "
          "minutes, and you have 1 attempts remaining.",
          "The username or password you entered is incorrect. You have entered incorrect "
          "credentials three times, so the FileVault takeover was unsuccessful."},
         {"Q1", "J1", "false", "Invalid Credentials", kind}},
        {"cancel then wrong",
         {'c', 'w', 'w'},
         {"You have cancelled this attempt. You have 2 attempts remaining for the FileVault "
          "takeover.",
          "The username or password entered is incorrect. You will be prompted again in a few "
          "minutes, and you have 1 attempts remaining.",
          takeover},
         {"Q1", "J1", "false", "Invalid Credentials", kind}},
        {"three cancels",
         {'c', 'c', 'c'},
         {"You have cancelled this attempt. You have 2 attempts remaining for the FileVault "
          "takeover.",
          "You have cancelled this attempt. You have 1 attempts remaining for the FileVault "
          "takeover.",
          "You have cancelled this attempt. You have final attempts remaining for the FileVault "
          "takeover."},
         {"Q1", "J1", "false", "The user has canceled the process or entered incorrect credential.",
          kind}},
        {"wrong then cancel",
         {'w', 'w', 'c'},
         {"The username or password entered is incorrect. You will be prompted again in a few "
          "minutes, and you have 2 attempts remaining.",
          "The username or password entered is incorrect. You will be prompted again in a few "
          "minutes, and you have 1 attempts remaining.",
          takeover},
         {"Q1", "J1", "false", "The user has canceled the process or entered incorrect credential.",
          kind}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handler_.reset();
        windows_ = std::make_shared<ui::RecordingWindowLayer>(clock_, "Corvane Agent");
        log_calls_->clear();
        runJob(jobModel("Prompt"));
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            if (i == 1) {
                clock_.advance(180s);
            } else if (i == 2) {
                clock_.advance(300s);
            }
            const auto sheet = waitForSheet(i + 1);
            ASSERT_TRUE(sheet);
            if (c.answers[i] == 'w') {
                answer(sheet, kRefusedOutput);
            } else {
                sheet->onClickCancelBtn();
                EXPECT_FALSE(sheet->isPresented());
            }
            ASSERT_TRUE(testing::pumpMainUntil(
                [&] { return i + 1 < c.answers.size() || !acks().empty(); }));
            settleAlerts(i + 1);
        }
        EXPECT_EQ(alertTexts(), c.alerts);
        EXPECT_EQ(acks(), std::vector<Ack>{c.ack});
        for (const auto& alert : windows_->alerts()) {
            EXPECT_TRUE(alert.autoDismiss && alert.isFromUserCred && alert.hasDelegate);
            EXPECT_EQ(alert.counterDown, 30);
        }
    }
}

TEST_F(FilevaultOverrideTest, RightAnswerAcknowledgesOnceAndLaterShowingsOnlyLog) {
    runJob(jobModel("Prompt"));
    const auto sheet = waitForSheet(1);
    ASSERT_TRUE(sheet);
    answer(sheet, kChangedOutput);
    ASSERT_TRUE(waitForAcks(1));
    EXPECT_EQ(acks(),
              (std::vector<Ack>{{"Q1", "J1", "true", "<none>", "{jobKind=OVERRIDE_KIND}"}}));
    EXPECT_TRUE(log_->contains(
        "User credential prompt ok button clicked and entered corrected credentials."));
    // The typed user name is trimmed; the password goes as typed.
    EXPECT_EQ(stubCalls(kScript).back(), (std::vector<std::string>{"admin", "-"}));
    EXPECT_EQ(lastPassword(), "typed pw");
    EXPECT_EQ(budget_->totalPromptAttemptForFileVault(), 0);
    EXPECT_TRUE(budget_->filevaultAttemptLog().empty());
    EXPECT_TRUE(testing::pumpMainUntil([&] { return !sheet->isPresented(); }));

    // Its time limit finds it closed; the later showings only log.
    clock_.advance(60s);
    testing::pumpMainUntilIdle();
    clock_.advance(420s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(sheets().size(), 1u);
    EXPECT_TRUE(
        log_->contains("AppDelegate.sharedAppDelegate().totalPromptAttemptForFileVault is 0"));
    EXPECT_EQ(acks().size(), 1u);
    EXPECT_TRUE(windows_->alerts().empty());
    // The flag's write does not hold back the acknowledgement.
    EXPECT_TRUE(testing::pumpMainUntil([&] { return storedFlag() == "true"; }));
}

TEST_F(FilevaultOverrideTest, UnansweredSheetsCloseAndOnlyTheLastAcknowledges) {
    runJob(jobModel("Prompt"));
    const auto first = waitForSheet(1);
    ASSERT_TRUE(first);
    // OK with a field empty or of blanks shows the error text and runs nothing.
    EXPECT_TRUE(first->errorLabel().hidden);
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
             {"", "pw"}, {"admin", ""}, {" \t", "pw"}, {"admin", " \n "}}) {
        first->onClickOkBtn(user, password);
        EXPECT_FALSE(first->errorLabel().hidden);
        first->controlTextDidChange("admin", "pw");
        EXPECT_TRUE(first->errorLabel().hidden);
    }
    EXPECT_FALSE(first->windowShouldClose());
    EXPECT_TRUE(first->isPresented());

    clock_.advance(60s);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !first->isPresented(); }));
    EXPECT_TRUE(acks().empty());
    clock_.advance(120s);
    const auto second = waitForSheet(2);
    clock_.advance(300s);
    const auto third = waitForSheet(3);
    ASSERT_TRUE(second && third);
    EXPECT_TRUE(testing::pumpMainUntil([&] { return !second->isPresented(); }))
        << "closed 60 s after it came";
    EXPECT_TRUE(third->isPresented());
    clock_.advance(60s);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !third->isPresented(); }));
    EXPECT_EQ(acks(), (std::vector<Ack>{{"Q1", "J1", "false",
                                         "The user has not acknowledged the process to entered "
                                         "credential.",
                                         "{jobKind=OVERRIDE_KIND}"}}));
    EXPECT_EQ(stubCalls(kScript), (std::vector<std::vector<std::string>>{{"--check"}}));
}

TEST_F(FilevaultOverrideTest, ANewJobCancelsTheEarlierJobsShowingsAndGetsItsOwnThree) {
    runJob(jobModel("Prompt", "1"));
    const auto first = waitForSheet(1);
    ASSERT_TRUE(first);
    answer(first, "no known text\n");
    ASSERT_TRUE(waitForAcks(1));
    EXPECT_EQ(acks()[0][0], "Q1");

    clock_.advance(100s);
    runJob(jobModel("Prompt", "2"));
    const auto second = waitForSheet(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filevaultObject->jobQueueID, "Q2");
    // The first job's 180 and 480 s pass; only the second job's showings come, at its own times.
    clock_.advance(80s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(sheets().size(), 2u);
    clock_.advance(100s);
    ASSERT_TRUE(waitForSheet(3));
    clock_.advance(300s);
    ASSERT_TRUE(waitForSheet(4));
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(sheets()[i]->filevaultObject->jobQueueID, "Q2");
    }
    clock_.advance(600s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(sheets().size(), 4u);
    ASSERT_TRUE(waitForAcks(2));
    EXPECT_EQ(acks().size(), 2u);
    EXPECT_EQ(acks()[1][0], "Q2");
}

}  // namespace
}  // namespace corvane
