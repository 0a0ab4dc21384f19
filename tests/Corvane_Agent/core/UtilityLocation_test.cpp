#include <gtest/gtest.h>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class FakeLocationProvider : public LocationProvider {
  public:
    bool enabled = true;
    int status = 0;
    bool locationServicesEnabled() const override { return enabled; }
    int authorizationStatus() const override { return status; }
    bool isMonitoringAvailable() const override { return false; }
    std::unique_ptr<LocationManager> makeLocationManager(
        std::weak_ptr<LocationManagerDelegate>) override {
        return nullptr;
    }
};

class FakeGeocoder : public Geocoder {
  public:
    Result<std::vector<GeocodedPlace>> answer = std::vector<GeocodedPlace>{};
    void reverseGeocodeLocation(
        double, double,
        std::function<void(Result<std::vector<GeocodedPlace>>)> completion) override {
        completion(answer);
    }
};

class LocationTest : public testing::SettingsTest {
  protected:
    LocationTest() {
        services_.http = http_;
        services_.locationProvider = provider_;
        services_.geocoder = geocoder_;
        services_.enrollmentType = enrollmentType_;
        utility_.setNeighbours(services_);
        http_->serve("https://mdm.example/vornservice", {200, "{\"Status\":\"OK\"}", std::nullopt});
        storeIdentity("https://mdm.example", "acme", "vendor-1", "device-9");
    }
    ~LocationTest() override { http_->drain(); }

    void storeIdentity(const std::string& server, const std::string& customer,
                       const std::string& vendor, const std::string& device) {
        for (const auto& [key, value] :
             {std::pair{"ServerPath", server}, std::pair{"custemerID", customer},
              std::pair{"vendorID", vendor}, std::pair{"deviceId", device}}) {
            preferences().set(key, PlistValue(enciphered(value)));
        }
    }
    std::optional<LocationJob> job(const PlistDictionary& section) {
        return Utility::initLocationJob(PlistValue(section));
    }
    nlohmann::json lastPost() const {
        const auto posts = http_->posts();
        return posts.empty() ? nlohmann::json() : nlohmann::json::parse(posts.back().body);
    }
    nlohmann::json fence(const std::string& identifier, const std::string& status) {
        const std::size_t before = http_->posts().size();
        utility_.sendFenceJobs(identifier, status);
        EXPECT_EQ(http_->posts().size(), before + 1) << identifier << " " << status;
        return lastPost();
    }

    UtilityNeighbours services_;
    std::shared_ptr<testing::FakeHttp> http_ = std::make_shared<testing::FakeHttp>();
    std::shared_ptr<FakeLocationProvider> provider_ = std::make_shared<FakeLocationProvider>();
    std::shared_ptr<FakeGeocoder> geocoder_ = std::make_shared<FakeGeocoder>();
    std::shared_ptr<testing::FakeEnrollmentType> enrollmentType_ =
        std::make_shared<testing::FakeEnrollmentType>();
    Utility utility_;
};

TEST_F(LocationTest, IntervalAndDistanceFollowTheirUnits) {
    struct Case {
        PlistDictionary section;
        double seconds;
        double metres;
    };
    const Case cases[] = {
        {{{"Periodicity", "5"}, {"DurationType", "minutes"}}, 300, 0},
        {{{"Periodicity", "1.5"}, {"DurationType", "hours"}}, 5400, 0},
        {{{"Periodicity", "5"}}, 0, 0},
        {{{"Periodicity", " 5"}, {"DurationType", "minutes"}}, 0, 0},
        {{{"LocationDist", "2"}, {"DisplacementType", "miles"}}, 0, 3218.688},
        {{{"LocationDist", "2"}, {"DisplacementType", "kilometers"}}, 0, 2000},
        {{{"LocationDist", "2"}, {"DisplacementType", "meters"}}, 0, 2},
        {{{"LocationDist", "2"}}, 0, 0},
    };
    for (const auto& item : cases) {
        const auto decoded = job(item.section);
        ASSERT_TRUE(decoded.has_value());
        utility_.setObjLocationJob(decoded);
        EXPECT_DOUBLE_EQ(utility_.locationTimeIntervalInSeconds(), item.seconds);
        EXPECT_DOUBLE_EQ(utility_.locationDistanceInMeters(), item.metres);
    }
    utility_.setObjLocationJob(std::nullopt);
    EXPECT_EQ(utility_.locationTimeIntervalInSeconds(), 0);
}

TEST_F(LocationTest, FlagsAreTextsAndTheJobIsLogged) {
    const auto decoded = job({{"LocationTracking", "false"},
                              {"IsTimeEnabled", "0"},
                              {"Periodicity", "15"},
                              {"DurationType", "minutes"},
                              {"LocationDist", "2.5"},
                              {"DisplacementType", "miles"}});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->locationTracking, true);
    EXPECT_EQ(decoded->isTimeEnabled, false);
    EXPECT_EQ(decoded->isDistanceEnabled, false);
    for (const char* line :
         {"Location Job Object => LocationTracking : Yes",
          "Location Job Object => IsTimeEnabled : No", "Location Job Object => Periodicity : 15.0",
          "Location Job Object => DurationType: minutes",
          "Location Job Object => IsDistanceEnabled : No",
          "Location Job Object => LocationDist : 2.5",
          "Location Job Object => DisplacementType : miles"}) {
        EXPECT_TRUE(log_->has(LogLevel::INFO, line)) << line;
    }
}

TEST_F(LocationTest, SectionThatDoesNotDecodeGivesNoJob) {
    for (const PlistDictionary& section :
         {PlistDictionary{{"LocationTracking", true}}, PlistDictionary{{"DurationType", "days"}},
          PlistDictionary{{"Periodicity", 5}}}) {
        EXPECT_EQ(job(section), std::nullopt);
    }
    EXPECT_TRUE(log_->contains("Error in Location parsing : "));
}

TEST_F(LocationTest, JobIsReadOnceFromManagedConfigurationUntilReplaced) {
    writeManaged({{"Analytics", PlistDictionary{}}});
    EXPECT_FALSE(Utility::hasManagedLocationConfig());
    EXPECT_EQ(utility_.objLocationJob(), std::nullopt);
    EXPECT_TRUE(log_->entries().empty());

    writeManaged({{"Location", PlistDictionary{{"LocationTracking", "1"}}}});
    EXPECT_TRUE(Utility::hasManagedLocationConfig());
    EXPECT_EQ(utility_.objLocationJob(), std::nullopt) << "the first read is kept";

    const auto replacement = job({{"Periodicity", "2"}, {"DurationType", "hours"}});
    utility_.setObjLocationJob(replacement);
    EXPECT_EQ(utility_.objLocationJob(), replacement);
    EXPECT_EQ(utility_.locationTimeIntervalInSeconds(), 7200);

    Utility fresh;
    const auto managed = fresh.objLocationJob();
    ASSERT_TRUE(managed.has_value());
    EXPECT_EQ(managed->locationTracking, true);
}

TEST_F(LocationTest, OnlyAlwaysAndWhenInUseAreAuthorized) {
    for (int status = 0; status <= 4; ++status) {
        provider_->status = status;
        EXPECT_EQ(utility_.isLocationAuthorized(), status == 3 || status == 4) << status;
    }
    provider_->enabled = false;
    EXPECT_FALSE(utility_.isLocationAuthorized());
    Utility withoutProvider;
    EXPECT_FALSE(withoutProvider.isLocationAuthorized());
}

TEST_F(LocationTest, PositionIsReportedWithAddressAndIdentity) {
    enrollmentType_->type = 0;
    geocoder_->answer = std::vector<GeocodedPlace>{
        {PlistDictionary{{"FormattedAddressLines", PlistArray{"1 Main St", "Springfield"}}}},
        {PlistDictionary{{"FormattedAddressLines", PlistArray{"elsewhere"}}}}};
    const auto timestamp = ManualClock::defaultStart() + 90min + 5s;

    utility_.sendLocationToServer(51.5, -0.25, timestamp);

    ASSERT_EQ(http_->posts().size(), 1u);
    EXPECT_EQ(http_->posts()[0].url, "https://mdm.example/vornservice");
    EXPECT_EQ(lastPost(), nlohmann::json({{"IsEnabled", true},
                                          {"Latitude", 51.5},
                                          {"Longitude", -0.25},
                                          {"Timestamp", "2024-01-01 01:30:05"},
                                          {"DeviceID", "device-9"},
                                          {"CustomerID", "acme"},
                                          {"AgentVersion", HardwareUtil::getAppVersion()},
                                          {"Address", "1 Main St, Springfield"}}));
    EXPECT_FALSE(HardwareUtil::getAppVersion().empty());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Address: 1 Main St, Springfield"));
    EXPECT_TRUE(testing::eventually(
        [&] { return log_->has(LogLevel::INFO, "Location API response ={\"Status\":\"OK\"}"); }));
}

TEST_F(LocationTest, VendorIdAndNoAddressWhenTheyAreMissing) {
    const std::pair<std::optional<int>, Result<std::vector<GeocodedPlace>>> cases[] = {
        {std::nullopt, std::vector<GeocodedPlace>{{PlistDictionary{{"Name", "x"}}}}},
        {1, Error{"kCLErrorDomain", 2, "The operation couldn’t be completed."}},
        {0, std::vector<GeocodedPlace>{}},
    };
    preferences().set("deviceId", PlistValue(""));
    enrollmentType_->type = 0;
    utility_.sendLocationToServer(1, 2, ManualClock::defaultStart());
    for (const auto& [type, answer] : cases) {
        enrollmentType_->type = type;
        geocoder_->answer = answer;
        utility_.sendLocationToServer(1, 2, ManualClock::defaultStart());
    }
    const auto posts = http_->posts();
    ASSERT_EQ(posts.size(), 4u);
    for (const auto& post : posts) {
        const auto report = nlohmann::json::parse(post.body);
        EXPECT_EQ(report["VendorID"], "vendor-1");
        EXPECT_FALSE(report.contains("DeviceID"));
        EXPECT_EQ(report["Address"], "Not Available");
    }
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Failed to retrieve address"));
    EXPECT_TRUE(log_->contains("Reverse geocoding error: The operation couldn’t be completed."));
}

TEST_F(LocationTest, EmptyCustomerOrVendorSendsNothing) {
    storeIdentity("https://mdm.example", "", "vendor-1", "device-9");
    utility_.sendLocationToServer(1, 2, ManualClock::defaultStart());
    storeIdentity("https://mdm.example", "acme", "", "device-9");
    utility_.sendLocationToServer(1, 2, ManualClock::defaultStart());
    EXPECT_TRUE(http_->posts().empty());
}

TEST_F(LocationTest, GeofenceCrossingReportsTheChosenJobList) {
    const std::string region = R"(R1--["j1"]--["j2"])";
    const auto entered = fence(region, "in");
    EXPECT_EQ(
        entered,
        nlohmann::json(
            {{"MsgType", "GeoFenceManagement"},
             {"CustomerId", "acme"},
             {"Regions", {{{"EnteredRegion", true}, {"JobID", {"j1"}}, {"Identifier", "R1"}}}},
             {"VendorID", "vendor-1"},
             {"DeviceId", "device-9"}}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "inside of fence R1"));
    enrollmentType_->type = 0;
    for (const char* status : {"out", "x"}) {
        const auto left = fence(region, status);
        EXPECT_EQ(left["Regions"][0]["EnteredRegion"], false);
        EXPECT_EQ(left["Regions"][0]["JobID"], nlohmann::json({"j2"}));
        EXPECT_EQ(left["DeviceID"], "device-9");
        EXPECT_EQ(left["DeviceId"], "device-9");
    }

    utility_.sendFenceJobs(R"(R1--["j1"])", "in");
    EXPECT_EQ(http_->posts().size(), 3u);
    EXPECT_TRUE(log_->contains("sendFenceJobs: no report for the region"));
}

}  // namespace
}  // namespace corvane
