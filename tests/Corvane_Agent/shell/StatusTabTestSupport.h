#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/shell/StatusTabViewController.h"
#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"

// The Status tab on the delegate's wiring: the real enrollment service against the loopback
// server, the real helper tool holding the service account's keychain items, and fakes for the
// mailbox, the conditional-access check and the views.
namespace corvane::testing {

class StatusTabFakes : public StatusTabPresenter,
                       public MailboxCounter,
                       public AzureADRegistration,
                       public ServiceAccountLifecycle {
  public:
    class Window : public MailboxWindowController {
      public:
        bool hasWindow() const override { return true; }
        void showWindow() override { shown += 1; }
        void makeKeyAndOrderFront() override { fronted += 1; }
        int shown = 0;
        int fronted = 0;
    };

    void presentSheet(const std::string& identifier) override { add("sheet " + identifier); }
    void openUrl(const std::string& url) override { add("open " + url); }
    std::shared_ptr<MailboxWindowController> makeMailboxWindow() override {
        add("make MailboxControllerID");
        window = std::make_shared<Window>();
        return window;
    }
    // Answers from the pool, as the database's background task does.
    void countMessages(bool unreadOnly, std::function<void(int)> completion) override {
        add(unreadOnly ? "count unread" : "count all");
        answerFromPool(std::move(completion), unread.load());
    }
    void isRegistrationPending(int, std::function<void(bool)> completion) override {
        asked += 1;
        answerFromPool(std::move(completion), registrationPending.load());
    }
    void openCompanyPortalAppForConditionalAccess() override { add("company portal"); }
    void handleEnableServiceAccount() override {}
    void handleDisableServiceAccount() override {}
    void handleServiceAccountCreation(bool isForceOpen) override {
        add(std::string("handleServiceAccountCreation ") + (isForceOpen ? "true" : "false"));
    }
    // Answers from the pool, as the profile listing's reply comes from the helper's threads.
    void shouldShowServiceAccountStatus(std::function<void(bool)> completion) override {
        statusChecks += 1;
        answerFromPool(std::move(completion), serviceAccountRowApplies.load());
    }

    std::vector<std::string> calls() const { return log_.calls(); }

    std::atomic<int> unread{0};
    std::atomic<bool> registrationPending{false};
    std::atomic<int> asked{0};
    std::atomic<bool> serviceAccountRowApplies{true};
    std::atomic<int> statusChecks{0};
    std::shared_ptr<Window> window;
    // Answers handed to the pool whose completions have not returned yet.
    int answersInFlight() const { return answersInFlight_->load(); }

  private:
    void add(std::string call) { log_.add(std::move(call)); }
    template <typename Value>
    void answerFromPool(std::function<void(Value)> completion, Value value) {
        *answersInFlight_ += 1;
        DispatchQueue::global().async(
            [inFlight = answersInFlight_, completion = std::move(completion), value] {
                completion(value);
                *inFlight -= 1;
            });
    }
    // Shared with the answers, which may run on after the fakes are gone.
    const std::shared_ptr<std::atomic<int>> answersInFlight_ =
        std::make_shared<std::atomic<int>>(0);
    CallLog log_;
};

class StatusTabTest : public ShellTest {
  protected:
    ~StatusTabTest() override {
        if (tab_) {
            const std::weak_ptr<StatusTabViewController> last = tab_;
            tab_.reset();
            pumpMainUntil([&] { return last.expired(); });
        }
        // Keychain replies in flight hold the service, which uses the bed's fakes.
        const std::weak_ptr<ServiceAccountService> service = serviceAccount_;
        serviceAccount_.reset();
        pumpMainUntil([&] { return service.expired(); });
    }

    std::shared_ptr<ServiceAccountService> serviceAccount() {
        if (!serviceAccount_) {
            auto environment = accounts_.environment(&bed_.remote);
            environment.keychain = ServiceAccountKeychain::throughHelper(bed_.remote);
            serviceAccount_ = ServiceAccountService::make(std::move(environment));
        }
        return serviceAccount_;
    }

    // The tab, not loaded yet.
    std::shared_ptr<StatusTabViewController> makeTab() {
        tab_ = StatusTabViewController::make(
            {service_, delegate(), preferences(), DispatchQueue::main(), notifications_, *fakes_,
             fakes_, serviceAccount(), fakes_, fakes_, revealed_, [this] { restores_ += 1; }});
        return tab_;
    }
    // The tab, loaded, with the load's own checks settled.
    StatusTabViewController& loadTab() {
        makeTab()->setReloadObserver([this] { reloads_ += 1; });
        tab_->viewDidLoad();
        EXPECT_TRUE(pumpMainUntil([&] { return fakes_->asked.load() == 1 && reloads_ >= 1; },
                                  std::chrono::seconds(30)));
        settleTab();
        return *tab_;
    }
    // Lets replies, counts and reloads in flight land.
    void settleTab() {
        EXPECT_TRUE(pumpMainUntil([&] { return fakes_->answersInFlight() == 0; },
                                  std::chrono::seconds(30)));
        for (int round = 0; round < 5; ++round) {
            pumpMainUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pumpMainUntilIdle();
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < tab_->visibleRows().size(); ++i) {
            shown.push_back(tab_->cellFor(static_cast<long>(i))->title);
        }
        return shown;
    }
    std::optional<StatusCell> cellOf(StatusRow row) const {
        const auto rows = tab_->visibleRows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == row) {
                return tab_->cellFor(static_cast<long>(i));
            }
        }
        return std::nullopt;
    }
    void saveServiceAccountStatus(ServiceAccountStatus status) {
        ASSERT_TRUE(waitForCompletion([&](auto done) {
            serviceAccount()->saveState({0, secondOfJanuary(), status}, done);
        }));
    }

    ServiceAccountBed accounts_;
    std::shared_ptr<StatusTabFakes> fakes_ = std::make_shared<StatusTabFakes>();
    std::shared_ptr<RecoveryKeyReveal> revealed_ = std::make_shared<RecoveryKeyReveal>();
    std::shared_ptr<ServiceAccountService> serviceAccount_;
    std::shared_ptr<StatusTabViewController> tab_;
    std::atomic<int> reloads_{0};
    int restores_ = 0;
};

}  // namespace corvane::testing
