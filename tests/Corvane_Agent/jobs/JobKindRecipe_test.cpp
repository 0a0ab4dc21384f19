#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "Corvane_Agent/jobs/JobDispatcher.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/Corvane_Agent/jobs/LoopbackJobEngine.h"
#include "tests/Corvane_Agent/jobs/RecordingJobHandlers.h"

// A job kind that exists only here, added by the plan's recipe for a job kind: its model, its
// handler interface, the dispatcher's branch and member that read it, call the handler and answer,
// and a room's implementation, driven end to end by the real job queue and acknowledgement queue
// against a management server on 127.0.0.1. The agent's dispatcher keeps no test-only branch: the
// branch stands in front of it, and every other type goes on to it unchanged.
namespace corvane::testing {
namespace {

constexpr const char* kChimeType = "TEST_CHIME";

// The recipe's model (in the agent, beside the others in JobModels.h), read by resolveXml.
struct ChimeModel {
    std::string tune;
    int repeats = 1;

    static Decoded<ChimeModel> fromJson(const nlohmann::json& tree) {
        const auto tune = tree.find("Tune");
        if (tune == tree.end() || !tune->is_string() || tune->get<std::string>().empty()) {
            return {std::nullopt, "Tune missing"};
        }
        ChimeModel model{tune->get<std::string>()};
        if (const auto repeats = tree.find("Repeats");
            repeats != tree.end() && repeats->is_string()) {
            model.repeats = std::stoi(repeats->get<std::string>());
        }
        return {model, ""};
    }
};

// The recipe's handler interface (in the agent, in JobHandlers.h with a field in JobHandlers).
class ChimeJobs {
  public:
    // No text when the chime rang, else why not. Called once, from any thread.
    using Completion = std::function<void(const std::optional<std::string>& failure)>;
    virtual ~ChimeJobs() = default;
    // Sends no acknowledgement: the dispatcher answers once the completion has run.
    virtual void ring(const ChimeModel& model, Completion completion) = 0;
};

// The recipe's branch in JobService::dispatchStatic and the member it calls.
class ChimeDispatcher : public JobDispatcher {
  public:
    ChimeDispatcher(JobDispatcher& service, StaticJobAcknowledger& acks,
                    std::shared_ptr<ChimeJobs> chime)
        : service_(service), acks_(acks), chime_(std::move(chime)) {}

    void processStaticJob(const pugi::xml_document& document) override {
        const auto response = document.child("Response");
        const auto job = response.child("JobXmlData").child("Job");
        if (std::string(job.child_value("Type")) != kChimeType) {
            service_.processStaticJob(document);
            return;
        }
        chime(job, response.child_value("JobID"), response.child_value("JobQueueID"));
    }

  private:
    void chime(pugi::xml_node job, const std::string& jobId, const std::string& rowId) {
        const auto model = resolveXml<ChimeModel>(job);
        if (!model) {
            ack(rowId, jobId, false, "Tune missing");
            return;
        }
        chime_->ring(*model, [this, rowId, jobId](const std::optional<std::string>& failure) {
            ack(rowId, jobId, !failure, failure);
        });
    }
    void ack(const std::string& rowId, const std::string& jobId, bool success,
             const std::optional<std::string>& message) {
        acks_.scheduleJobAckToDeviceService(rowId, jobId, success, message, {});
    }

    JobDispatcher& service_;
    StaticJobAcknowledger& acks_;
    const std::shared_ptr<ChimeJobs> chime_;
};

// The room's implementation: rings what it is given, and cannot ring the tune "sour".
class RecordingChime : public ChimeJobs {
  public:
    void ring(const ChimeModel& model, Completion completion) override {
        {
            std::lock_guard lock(mutex_);
            rung_.push_back(model.tune + " x" + std::to_string(model.repeats));
        }
        completion(model.tune == "sour" ? std::optional<std::string>("The chime is out of tune")
                                        : std::nullopt);
    }
    std::vector<std::string> rung() const {
        std::lock_guard lock(mutex_);
        return rung_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> rung_;
};

class JobKindRecipeTest : public CoreDataTest {
  protected:
    JobKindRecipeTest() {
        // The wiring's part: the room's implementation handed to the dispatcher.
        engine_.start(fakes_.handlers(),
                      [this](JobDispatcher& service, StaticJobAcknowledger& acks) {
                          return std::make_unique<ChimeDispatcher>(service, acks, chime_);
                      });
    }

    static std::string storedJob(const std::string& jobId, const std::string& job) {
        return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q-" + jobId +
               "</JobQueueID><JobXmlData><Job>" + job + "</Job></JobXmlData></Response>";
    }
    std::vector<std::string> jobAcks() const {
        std::vector<std::string> acks;
        for (const auto& request : engine_.requests()) {
            if (LoopbackJobEngine::kindOf(request.plainBody) == "JobAck") {
                acks.push_back(request.plainBody);
            }
        }
        return acks;
    }

    std::shared_ptr<RecordingChime> chime_ = std::make_shared<RecordingChime>();
    RecordingJobHandlers fakes_;
    LoopbackJobEngine engine_{helper(), cipher_, clock_, root_.path()};
};

TEST_F(JobKindRecipeTest, AJobOfTheNewKindIsDispatchedAnsweredAndAcknowledgedOnce) {
    struct Case {
        const char* job;
        std::vector<std::string> rung;
        const char* success;
        std::optional<std::string> comments;
    };
    const Case cases[] = {
        {"<Tune>westminster</Tune><Repeats>2</Repeats>", {"westminster x2"}, "true", std::nullopt},
        {"<Tune>sour</Tune>", {"sour x1"}, "false", "The chime is out of tune"},
        // A job the model cannot read is answered without reaching the handler.
        {"<Repeats>3</Repeats>", {}, "false", "Tune missing"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        const auto before = chime_->rung();
        const auto acksBefore = jobAcks().size();
        const std::string jobId = "JC" + std::to_string(++number);
        ASSERT_TRUE(engine_.fetch(
            storedJob(jobId, std::string("<Type>") + kChimeType + "</Type>" + c.job)));
        ASSERT_TRUE(engine_.tickUntil([&] { return jobAcks().size() > acksBefore; }));

        auto rung = chime_->rung();
        rung.erase(rung.begin(), rung.begin() + static_cast<std::ptrdiff_t>(before.size()));
        EXPECT_EQ(rung, c.rung);
        const auto acks = jobAcks();
        ASSERT_EQ(acks.size(), acksBefore + 1);
        EXPECT_EQ(requestField(acks.back(), "JobID"), jobId);
        EXPECT_EQ(requestField(acks.back(), "Success"), c.success) << acks.back();
        if (c.comments) {
            EXPECT_EQ(requestField(acks.back(), "JobComments"), c.comments) << acks.back();
        }
    }
    // The job's kind is not sent on to the agent's own dispatcher.
    EXPECT_TRUE(fakes_.log->calls().empty());
}

TEST_F(JobKindRecipeTest, JobsOfOtherKindsGoOnToTheAgentsDispatcher) {
    ASSERT_TRUE(engine_.fetch(storedJob("JA1", "<Type>Attributes</Type>")));
    ASSERT_TRUE(pumpMainUntil([&] { return !fakes_.log->calls().empty(); }));
    EXPECT_EQ(fakes_.log->calls().front().call, "CustomPropertiesHandler::getCustomProperties");
    EXPECT_TRUE(chime_->rung().empty());
}

}  // namespace
}  // namespace corvane::testing
