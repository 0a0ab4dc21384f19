#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "Corvane_Agent/script_jobs/RunScriptManager.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"

namespace corvane::testing {
namespace {

// Run-script acknowledgements through the job engine's persistent queue, over a real database.
class ScriptJobAcksTest : public JobEngineTest {
  protected:
    std::shared_ptr<RunScriptManager> runner(RunScriptTagActions actions = {}) {
        ScriptJobServices services;
        services.clock = &clock_;
        services.scheduleJobAck = ScriptJobServices::acknowledgeThrough(*handler_);
        services.isShellAvailable = [] { return true; };
        services.tags = std::make_shared<RunScriptTagProcessor>(std::move(actions));
        return RunScriptManager::create(std::move(services));
    }

    // The stored acknowledgement of `jobId`, parsed.
    pugi::xml_node ackOf(const std::string& jobId, pugi::xml_document& document) {
        for (const StaticJobAckTable& row : acks()) {
            if (row.jobID == jobId) {
                const auto text = jobs::decodeAckDocument(row.jobXml).value_or("");
                EXPECT_TRUE(document.load_string(text.c_str())) << text;
                return document.child("Request");
            }
        }
        ADD_FAILURE() << "no acknowledgement of " << jobId;
        return {};
    }
};

TEST_F(ScriptJobAcksTest, AcknowledgementsReplaceTheJobRowInThePersistentQueue) {
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    RunScriptTagActions actions;
    actions.sendDeviceInfo = [] {};
    runner(actions)->runScript("!#corvane PollingMechanism APNs", "", std::string("J1"),
                               std::string("Q1"));
    // A job ID that is no file name fails before anything is placed.
    runner()->runScript("echo x", "", std::string("../J2"), std::string("Q2"));
    ASSERT_TRUE(eventually([&] { return acks().size() == 2; }));

    pugi::xml_document first;
    const auto polled = ackOf("J1", first);
    EXPECT_STREQ(polled.child("Success").text().as_string(), "true");
    EXPECT_FALSE(polled.child("JobComments"));
    EXPECT_STREQ(polled.child("ExtraInfo").text().as_string(), "remotepolling=APNs");
    pugi::xml_document second;
    const auto refused = ackOf("../J2", second);
    EXPECT_STREQ(refused.child("Success").text().as_string(), "false");
    EXPECT_EQ(std::string(refused.child("JobComments").text().as_string())
                  .rfind("Error saving script to file: Invalid file name \"../J2\"", 0),
              0u);
    EXPECT_FALSE(refused.child("ExtraInfo"));
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_EQ(jobs()[0].jobID, "J2");
}

TEST_F(ScriptJobAcksTest, ClearStaticJobTableFailsEveryStoredJob) {
    makeManager();
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    RunScriptTagActions actions;
    actions.handleClearDBAndMoveJobsToError = [this] {
        manager().handleClearDBAndMoveJobsToError();
    };
    runner(actions)->runScript("!#corvane clearstaticjobtable", "", std::string("J3"),
                               std::string("Q3"));
    ASSERT_TRUE(eventually([&] { return acks().size() == 3 && jobs().empty(); }));
    for (const char* jobId : {"J1", "J2"}) {
        SCOPED_TRACE(jobId);
        pugi::xml_document document;
        const auto ack = ackOf(jobId, document);
        EXPECT_STREQ(ack.child("Success").text().as_string(), "false");
        EXPECT_STREQ(ack.child("JobComments").text().as_string(),
                     "All in-progress jobs have been removed from the queue.");
    }
}

}  // namespace
}  // namespace corvane::testing
