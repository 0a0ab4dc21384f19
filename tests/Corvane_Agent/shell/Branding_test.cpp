#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/shell/BrandingHandler.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/platform/http/LoopbackServer.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

struct BrandingAck {
    std::string rowId;
    std::string jobId;
    bool success = false;
    std::optional<std::string> message;
    std::map<std::string, std::string> parameters;
};

// The acknowledgements, written on the handler's queue and read by the test.
class BrandingAcks {
  public:
    void add(BrandingAck ack) {
        std::lock_guard lock(mutex_);
        acks_.push_back(std::move(ack));
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return acks_.size();
    }
    BrandingAck back() {
        std::lock_guard lock(mutex_);
        return acks_.empty() ? BrandingAck{} : acks_.back();
    }

  private:
    std::mutex mutex_;
    std::vector<BrandingAck> acks_;  // guarded by mutex_
};

class BrandingTest : public testing::RootStepsTest {
  protected:
    BrandingTest() {
        UtilityNeighbours services = utility_.neighbours();
        services.http = std::make_shared<ServerHttpClient>();
        utility_.setNeighbours(services);
        BrandingServices branding;
        branding.utility = &utility_;
        branding.helper = &bed_.remote;
        branding.scheduleJobAck = [acks = acks_](
                                      const std::string& rowId, const std::string& jobId,
                                      bool success, const std::optional<std::string>& message,
                                      const std::map<std::string, std::string>& parameters) {
            acks->add({rowId, jobId, success, message, parameters});
        };
        branding.queue = queue_;
        handler_ = BrandingHandler::create(std::move(branding));
    }
    // A held request must not keep the server from stopping.
    ~BrandingTest() override {
        imageGate_.open();
        queue_->sync([] {});
    }

    static std::string job(const std::string& fields, bool withKind = true) {
        return std::string("<Response>") + (withKind ? "<JobKind>K</JobKind>" : "") +
               "<JobXmlData><Job>" + fields + "</Job></JobXmlData></Response>";
    }
    // Runs the job and waits for its one acknowledgement, which comes on the handler's queue
    // while nothing runs the main queue, as when a stopped display holds it.
    BrandingAck run(const std::string& xml) {
        const auto before = acks_->size();
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(xml.c_str()));
        handler_->handleBrandingjob(document, "J", "R");
        EXPECT_TRUE(testing::eventually([&] { return acks_->size() > before; }));
        queue_->sync([] {});
        EXPECT_EQ(acks_->size(), before + 1) << "one acknowledgement per job";
        return acks_->back();
    }
    fs::path wallpapers() const { return dataFolder() / "wallpapers"; }

    testing::Gate imageGate_;
    testing::LoopbackServer server_{[this](httplib::Server& server) {
        server.Get("/img.png", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("PNGDATA", "image/png");
        });
        server.Get("/held-missing.png",
                   [this](const httplib::Request&, httplib::Response& response) {
                       imageGate_.wait();
                       response.status = 404;
                   });
    }};
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.branding");
    std::shared_ptr<BrandingAcks> acks_ = std::make_shared<BrandingAcks>();
    std::shared_ptr<BrandingHandler> handler_;
};

TEST_F(BrandingTest, EachStepAloneDecidesTheOutcome) {
    installStub("SetPolicyBanner.sh");
    const std::string image = base64Encode(server_.url("/img.png"));
    const std::string missing = base64Encode(server_.url("/missing.png"));
    struct Case {
        std::string fields;
        bool success;
        std::string message;  // a part of it
        bool downloaded;
    };
    const std::vector<Case> cases = {
        {"<PolicyBannerText>QmFubmVy</PolicyBannerText>", true, "", false},
        {"<ImgName>logo.png</ImgName><S3Url>" + image + "</S3Url>", true, "", true},
        {"<ImgName>logo.png</ImgName><S3Url>not base64!</S3Url>", true, "", false},
        {"<ImgName>logo.png</ImgName><S3Url></S3Url>", true, "", false},
        {"<ImgName></ImgName><S3Url>" + image + "</S3Url>", true, "", false},
        {"<ImgName>logo.png</ImgName><S3Url>" + missing + "</S3Url>", false, "404", false},
        {"<ImgName>../x</ImgName><S3Url>" + image + "</S3Url>", false, "../x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        fs::remove_all(wallpapers());
        const BrandingAck ack = run(job(c.fields));
        EXPECT_EQ(ack.success, c.success);
        EXPECT_EQ(ack.jobId, "J");
        EXPECT_EQ(ack.rowId, "R");
        EXPECT_EQ(ack.parameters, (std::map<std::string, std::string>{{"jobKind", "K"}}));
        if (c.success) {
            EXPECT_EQ(ack.message, std::nullopt);
        } else {
            ASSERT_TRUE(ack.message.has_value());
            EXPECT_NE(ack.message->find(c.message), std::string::npos) << *ack.message;
        }
        EXPECT_EQ(fs::exists(wallpapers() / "logo.png"), c.downloaded);
        if (c.downloaded) {
            EXPECT_EQ(testing::fileContent(wallpapers() / "logo.png"), "PNGDATA");
            EXPECT_EQ(testing::fileMode(wallpapers() / "logo.png"), 0644u);
        }
    }
    EXPECT_FALSE(fs::exists(dataFolder() / "x"));
    EXPECT_EQ(stubCalls("SetPolicyBanner.sh"), (std::vector<std::vector<std::string>>{{"-"}}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Not able to convert base64 string for download url"));
}

// The banner is set only when its script ends with status 0; any other end fails the job with
// what the script said.
TEST_F(BrandingTest, BannerScriptFailsByItsExitStatus) {
    struct Case {
        const char* name;
        bool installed;
        const char* output;
        int status;
        std::optional<std::string> message;  // a part of it
    };
    const Case cases[] = {
        {"sets the banner", true, "banner set\n", 0, std::nullopt},
        {"refuses", true, "cannot write the banner\n", 1, "cannot write the banner"},
        {"ends silently", true, "", 2, "SetPolicyBanner.sh exited with status 2"},
        {"is missing", false, "", 0, "SetPolicyBanner.sh: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installed) {
            installStub("SetPolicyBanner.sh", c.output, c.status);
        } else {
            fs::remove(launchhd() / "SetPolicyBanner.sh");
        }
        const BrandingAck ack = run(job("<PolicyBannerText>QmFubmVy</PolicyBannerText>"));
        EXPECT_EQ(ack.success, !c.message.has_value());
        if (c.message) {
            ASSERT_TRUE(ack.message.has_value());
            EXPECT_NE(ack.message->find(*c.message), std::string::npos) << *ack.message;
        } else {
            EXPECT_EQ(ack.message, std::nullopt);
        }
    }
}

TEST_F(BrandingTest, MissingJobKindIsSentEmpty) {
    installStub("SetPolicyBanner.sh");
    const BrandingAck ack = run(job("<PolicyBannerText/>", false));
    EXPECT_TRUE(ack.success);
    EXPECT_EQ(ack.parameters, (std::map<std::string, std::string>{{"jobKind", ""}}));
    EXPECT_EQ(stubCalls("SetPolicyBanner.sh"), (std::vector<std::vector<std::string>>{{"-"}}));
}

TEST_F(BrandingTest, BothStepsFailingFollowTheirFinishingOrder) {
    // The banner script fails (cannot be run) once the test lets it.
    const fs::path flag = bed_.root.path() / "tmp/banner.go";
    writeScript("SetPolicyBanner.sh",
                "while [ ! -e '" + flag.string() +
                    "' ]; do sleep 0.01; done\nread text\necho \"banner-broke-$text\"\nexit 127");
    const std::string missing = base64Encode(server_.url("/missing.png"));
    const std::string fields = "<ImgName>a.png</ImgName><S3Url>" + missing +
                               "</S3Url><PolicyBannerText>eA==</PolicyBannerText>";

    // Download first, banner second: both texts.
    pugi::xml_document first;
    first.load_string(job(fields).c_str());
    handler_->handleBrandingjob(first, "J", "R");
    ASSERT_TRUE(testing::eventually(
        [&] { return log_->contains("DownloadWallpaperFile Error in downloading : "); }));
    std::ofstream(flag) << "go";
    ASSERT_TRUE(testing::eventually([&] { return acks_->size() == 1; }));
    const auto bothAck = acks_->back();
    ASSERT_TRUE(bothAck.message.has_value());
    const std::string& both = *bothAck.message;
    EXPECT_NE(both.find("404"), std::string::npos) << both;
    EXPECT_NE(both.find("banner-broke-eA=="), std::string::npos) << both;

    // Banner first, download second: the download's text replaces the banner's.
    pugi::xml_document second;
    second.load_string(job("<ImgName>b.png</ImgName><S3Url>" +
                           base64Encode(server_.url("/held-missing.png")) +
                           "</S3Url><PolicyBannerText>eQ==</PolicyBannerText>")
                           .c_str());
    handler_->handleBrandingjob(second, "J2", "R2");
    ASSERT_TRUE(testing::eventually(
        [&] { return log_->contains("setPolicyBannerScript Output : banner-broke-eQ=="); }));
    imageGate_.open();
    ASSERT_TRUE(testing::eventually([&] { return acks_->size() == 2; }));
    const auto replaced = acks_->back();
    ASSERT_TRUE(replaced.message.has_value());
    EXPECT_NE(replaced.message->find("404"), std::string::npos);
    EXPECT_EQ(replaced.message->find("banner-broke"), std::string::npos) << *replaced.message;
}

TEST(BrandingJobTest, KeysAreOptionalBothWays) {
    const auto decoded = BrandingJob::fromJson(nlohmann::json{{"ImgName", "a"}, {"S3Url", "b"}});
    ASSERT_TRUE(decoded.value.has_value());
    EXPECT_EQ(decoded.value->imgName, "a");
    EXPECT_EQ(decoded.value->policyBannerText, std::nullopt);
    EXPECT_EQ(decoded.value->toJson(), (nlohmann::json{{"ImgName", "a"}, {"S3Url", "b"}}));
    const BrandingJob full{"i", "t", "p", "u", "b"};
    EXPECT_EQ(BrandingJob::fromJson(full.toJson()).value, full);
    EXPECT_FALSE(BrandingJob::fromJson(nlohmann::json{{"ImgName", 3}}).value.has_value());
    EXPECT_FALSE(BrandingJob::fromJson(nlohmann::json::array()).value.has_value());
}

}  // namespace
}  // namespace corvane
