#include "Corvane_Agent/jobs/JobAckHandler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <future>

#include "tests/Corvane_Agent/jobs/JobTestSupport.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class JobAckHandlerTest : public JobEngineTest {
  protected:
    // Queues through the handler and returns the completion's flag.
    bool scheduleXml(const std::string& rowId, const std::string& jobId, bool success,
                     std::optional<std::string> ackMsg,
                     std::optional<JobAckHandler::Parameters> parameters = std::nullopt,
                     std::optional<std::string> remotePolling = std::nullopt) {
        std::promise<bool> done;
        handler_->scheduleJobAckToDeviceService(rowId, jobId, success, ackMsg, parameters,
                                                remotePolling,
                                                [&](bool flag) { done.set_value(flag); });
        return done.get_future().get();
    }
    bool scheduleJson(const std::string& rowId, const std::string& jobId, bool success,
                      std::optional<std::string> ackMsg) {
        std::promise<bool> done;
        handler_->scheduleJobAckToVornservice(rowId, jobId, success, ackMsg, "INTERNALJOBACK",
                                              [&](bool flag) { done.set_value(flag); });
        return done.get_future().get();
    }
    std::string onlyAckDocument() {
        const auto rows = acks();
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? "" : jobs::decodeAckDocument(rows.front().jobXml).value_or("");
    }
};

TEST_F(JobAckHandlerTest, JobRowsSurviveReopenWithEncipheredDocument) {
    insertJob("J1", "Q1", "<Response>secret &amp; x</Response>");
    bool stored = false;
    JobDBHelper(helper(), cipher_)
        .insertJobIntoCoredata("J2", "Q2", "Pending", "<Response/>", clock_.now(),
                               std::string("C1"), std::nullopt, [&](bool flag) { stored = flag; });
    run([](store::Context&) {});
    EXPECT_TRUE(stored);
    closeHelper();

    const auto rows = jobs();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].jobID, "J1");
    EXPECT_EQ(rows[0].jobStatus, "Pending");
    EXPECT_EQ(rows[0].insertedTime, clock_.now());
    EXPECT_FALSE(rows[0].resumeTime);
    EXPECT_EQ(rows[0].encodedJobXMLData->find("secret"), std::string::npos);
    EXPECT_EQ(jobs::decodeJobDocument(rows[0].encodedJobXMLData, cipher_),
              "<Response>secret &amp; x</Response>");
    EXPECT_FALSE(rows[1].compositeJobId) << "one composite ID alone is not stored";
    EXPECT_FALSE(rows[1].compositeJobQueueId);
}

TEST_F(JobAckHandlerTest, QueuingDeletesFirstJobRowAndInsertsPendingAckInOrder) {
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    insertJob("J1", "Q1", jobXml("J1", "Q1", "<Second/>"));
    insertJob("J0", "Q0", jobXml("J0", "Q0"));
    clock_.advance(5s);

    EXPECT_TRUE(scheduleXml("Q1", "J1", true, "done"));

    const auto left = jobs();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].jobID, "J1");
    EXPECT_NE(jobs::decodeJobDocument(left[0].encodedJobXMLData, cipher_)->find("<Second/>"),
              std::string::npos)
        << "only the first inserted of the pair goes";
    EXPECT_EQ(left[1].jobID, "J0");

    const auto rows = acks();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobID, "J1");
    EXPECT_EQ(rows[0].jobQueueID, "Q1");
    EXPECT_EQ(rows[0].jobStatus, "Pending");
    EXPECT_EQ(rows[0].retryCount, 0);
    EXPECT_EQ(rows[0].nextRetryTime, clock_.now());
    EXPECT_EQ(rows[0].endPoint, "/deviceservices.ashx");

    EXPECT_TRUE(scheduleJson("Q9", "J9", false, "no such job"));
    const auto all = acks();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].endPoint, "/vornservice");
    const auto json = nlohmann::json::parse(*jobs::decodeAckDocument(all[1].jobXml));
    EXPECT_EQ(json["ErrorMsg"], "no such job");
    EXPECT_EQ(json["DeviceId"], "DEVICE-1");
    EXPECT_TRUE(
        log_->contains("JobAckHandler updateJobStatusAndInsertInJobAckTable: job not found"));
}

TEST_F(JobAckHandlerTest, QueuingKicksTheJobRunner) {
    makeManager();
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    manager().processJobsInOrder();
    ASSERT_TRUE(eventually([&] { return dispatcher_.ids().size() == 1; }));
    EXPECT_TRUE(scheduleXml("Q1", "J1", true, std::nullopt));
    EXPECT_TRUE(eventually([&] { return dispatcher_.ids().size() == 2; }));
    EXPECT_EQ(dispatcher_.ids()[1], "J2");
}

TEST_F(JobAckHandlerTest, NoDeviceIdStoresNothingAndReportsFalse) {
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    setDeviceId("");
    EXPECT_FALSE(scheduleXml("Q1", "J1", true, "x"));
    EXPECT_FALSE(scheduleJson("Q1", "J1", true, "x"));
    handler_->sendCompeteAckToDeviceService("Q1", "J1", true, "x", std::nullopt, std::nullopt);
    EXPECT_TRUE(acks().empty());
    EXPECT_EQ(jobs().size(), 1u);
    EXPECT_EQ(transport_.count(), 0u);
    EXPECT_TRUE(log_->contains("Failed to retrieve serverPath or deviceId"));
}

TEST_F(JobAckHandlerTest, XmlAckElementsFollowTheParameters) {
    using P = JobAckHandler::Parameters;
    const struct {
        std::optional<std::string> ackMsg;
        std::optional<P> parameters;
        std::optional<std::string> remotePolling;
        std::vector<std::pair<std::string, std::optional<std::string>>> expected;
    } cases[] = {
        {"ok",
         P{{"msgType", "CorvaneAppStoreAck"}, {"subMsgType", "Other"}},
         std::nullopt,
         {{"MsgType", "CorvaneAppStoreAck"}, {"SubMsgType", std::nullopt}, {"JobComments", "ok"}}},
        {"ok",
         P{{"subMsgType", "Other"}},
         std::nullopt,
         {{"MsgType", "Job"}, {"SubMsgType", "Other"}}},
        {std::nullopt,
         std::nullopt,
         std::nullopt,
         {{"MsgType", "Job"}, {"SubMsgType", "JobAck"}, {"JobComments", std::nullopt}}},
        {"", std::nullopt, std::nullopt, {{"JobComments", ""}}},
        {"a<b & c",
         P{{"appGuid", ""}, {"jobKind", "K"}},
         "remotepolling=APNs",
         {{"JobComments", "a<b & c"},
          {"AppGuid", std::nullopt},
          {"JobKind", "K"},
          {"ExtraInfo", "remotepolling=APNs"},
          {"DeviceID", "DEVICE-1"},
          {"JobID", "J1"},
          {"JobQueueID", "Q1"},
          {"XMLVersion", "2"},
          {"Success", "false"}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        run([](store::Context& context) { context.removeAll<StaticJobAckTable>(); });
        ASSERT_TRUE(scheduleXml("Q1", "J1", false, c.ackMsg, c.parameters, c.remotePolling));
        const auto text = onlyAckDocument();
        EXPECT_EQ(text.rfind("<?xml version='1.0' standalone='yes' ?><Request>", 0), 0u) << text;
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(text.c_str())) << text;
        const auto request = document.child("Request");
        for (const auto& [element, value] : c.expected) {
            const auto node = request.child(element.c_str());
            if (value) {
                EXPECT_TRUE(node) << "case " << i << ": " << element;
                EXPECT_EQ(node.text().as_string(), *value) << "case " << i << ": " << element;
            } else {
                EXPECT_FALSE(node) << "case " << i << ": " << element;
            }
        }
    }
}

TEST_F(JobAckHandlerTest, DirectAckPostsOnceAndTouchesNoTable) {
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    handler_->sendCompeteAckToDeviceService("Q1", "J1", true, "applied", std::nullopt,
                                            std::nullopt);
    ASSERT_EQ(transport_.count(), 1u);
    EXPECT_EQ(transport_.posts()[0].endPoint, "/deviceservices.ashx");
    EXPECT_NE(transport_.posts()[0].body.find("<JobComments>applied</JobComments>"),
              std::string::npos);
    EXPECT_EQ(jobs().size(), 1u);
    EXPECT_TRUE(acks().empty());
}

}  // namespace
}  // namespace corvane::testing
