#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "tests/Corvane_Agent/enrollment/EnrollmentTestSupport.h"
#include "tests/Corvane_Agent/jit_admin/FakeAdminRights.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Change = testing::FakeAdminRights::TypeChange;

// The just-in-time service as unenrollment reaches it.
class ServiceSessions : public JITSessions {
  public:
    explicit ServiceSessions(std::shared_ptr<jit::JITService> service)
        : service_(std::move(service)) {}
    void endAllJITSessions() override { service_->endAllJITSessions(); }

  private:
    std::shared_ptr<jit::JITService> service_;
};

class UnenrollmentJITTest : public testing::EnrollmentTest {
  protected:
    void storeActive(const std::string& jitId, const std::string& user) {
        JJITRequestModel record;
        record.jitId = jitId;
        record.userName = user;
        record.status = "ACTIVE";
        record.durationInMinutes = 60;
        record.endTime = clock_.now() + 1h;
        std::promise<void> stored;
        store_->addJITRequestInDB(record, [&](bool, auto) { stored.set_value(); });
        stored.get_future().wait();
        std::promise<void> recorded;
        store_->updateRaisedAccounts(jitId, user, [&](bool) { recorded.set_value(); });
        recorded.get_future().wait();
    }

    // Every stored row, by jitId: its status and what it still records as raised.
    std::map<std::string, std::pair<std::string, std::string>> rows() {
        std::promise<std::map<std::string, std::pair<std::string, std::string>>> read;
        database_->performBackgroundTask([&](store::Context& context) {
            std::map<std::string, std::pair<std::string, std::string>> found;
            auto rows = fetchEntities<JITJobTable>(std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, context);
            for (const auto& row : rows ? *rows : std::vector<JITJobTable>{}) {
                found[row.jitId.value_or("")] = {row.status.value_or(""),
                                                 row.raisedAccounts.value_or("")};
            }
            read.set_value(found);
        });
        return read.get_future().get();
    }

    std::shared_ptr<jit::ClockWallTime> now_ = std::make_shared<jit::ClockWallTime>(clock_);
    std::shared_ptr<testing::FakeAdminRights> accounts_ =
        std::make_shared<testing::FakeAdminRights>(std::set<std::string>{"alice", "bob"},
                                                   std::vector<std::string>{"alice", "bob"});
    std::shared_ptr<jit::JITDBHelper> store_ = std::make_shared<jit::JITDBHelper>(
        jit::JITDBHelper::Services{*database_, notifications_, DispatchQueue::main(), *now_});
    std::shared_ptr<jit::JITService> jit_ =
        jit::JITService::make({clock_, accounts_, store_, now_, nullptr, &DispatchQueue::main()});
};

// The table is emptied once the sessions' accounts are lowered.
TEST_F(UnenrollmentJITTest, BothRunningSessionsAreLoweredAlthoughTheTableIsEmptiedRightAfter) {
    storeActive("J1", "alice");
    storeActive("J2", "bob");
    jitSessions_ = std::make_shared<ServiceSessions>(jit_);
    makeService().doAfterUnenrollment("MDM profile missing or removed");
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return log_->contains("All JIT sessions ended due to unenrollment - Success: true") &&
               log_->contains("JIT requests without raised accounts deleted: true");
    }));
    EXPECT_EQ(accounts_->changes(), (std::vector<Change>{{"alice", ""}, {"bob", ""}}));
    std::promise<std::size_t> left;
    database_->performBackgroundTask([&](store::Context& context) {
        auto rows = fetchEntities<JITJobTable>(std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, context);
        left.set_value(rows ? rows->size() : 99);
    });
    EXPECT_EQ(left.get_future().get(), 0u);
}

// (a) A finished request whose lowering failed earlier and (b) a running one whose lowering
// fails at unenrollment: both keep their record through the wipe, and the next pass, with the
// Mac no longer enrolled, lowers both accounts; only then are the records gone.
TEST_F(UnenrollmentJITTest, LoweringsThatFailAtUnenrollmentAreFinishedByTheNextPass) {
    storeActive("J1", "alice");
    std::promise<void> completed;
    store_->updateStatusInDB("J1", "COMPLETED", [&](bool) { completed.set_value(); });
    completed.get_future().wait();
    storeActive("J2", "bob");
    storeActive("J3", "");
    accounts_->changeFails = "The connection to the helper was invalidated";
    jitSessions_ = std::make_shared<ServiceSessions>(jit_);
    makeService().doAfterUnenrollment("MDM profile missing or removed");
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return log_->contains("JIT requests without raised accounts deleted: true"); }));
    EXPECT_EQ(accounts_->changes(), (std::vector<Change>{{"alice", ""}, {"bob", ""}}));
    EXPECT_EQ(rows(), (std::map<std::string, std::pair<std::string, std::string>>{
                          {"J1", {"COMPLETED", "alice"}}, {"J2", {"COMPLETED", "bob"}}}));

    accounts_->changeFails.reset();
    jit_->hourlyTriggerCall();
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        const auto left = rows();
        return left.at("J1").second.empty() && left.at("J2").second.empty();
    }));
    EXPECT_TRUE(accounts_->administrators().value().empty());
    EXPECT_EQ(accounts_->changes().size(), 4u);
}

}  // namespace
}  // namespace corvane
