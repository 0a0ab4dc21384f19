// Dispatcher runs per second that find nothing changed, with ten sections present (50 geofences)
// and services that do nothing. Baseline: the canonical JSON and MD5 of the whole configuration
// and of each section, called directly. A run also reads the configuration from the preferences
// and compares the stored digests; it hashes the whole configuration and each section it tests
// once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/shell/ManagedAgentSettings.h"
#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class DiscardingWriter : public LogWriter {
  public:
    void write(const LogEntry&) override {}
};

class NoServices : public LocationTracking,
                   public LocationTimerControl,
                   public GeoFenceMonitoring,
                   public AnalyticsTasks,
                   public ComplianceChecks,
                   public LoginPluginSectionCheck,
                   public AppServiceAccess,
                   public ManagedFileOperations,
                   public DeviceInfoSender,
                   public EnrollmentNames,
                   public VornSettingsApplier,
                   public LongPollSwitch {
  public:
    void startLocationTracking() override {}
    void stopLocationTracking() override {}
    void clearLastLocationSent() override {}
    void clearLastLocationTimeSent() override {}
    void startLocationTimer(double) override {}
    void stopLocationTimer() override {}
    void stopAllMonitoredGeofences() override {}
    void startMonitoringGeofence(double, double, double, const std::string&, int) override {}
    void enableAnalyticsTask(const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&, const std::string&) override {}
    void disableAnalyticsTask(const std::string&, const std::string&) override {}
    void saveHardwareComplianceDataList(const std::vector<std::string>&,
                                        std::function<void()>) override {}
    void checkCompliance() override {}
    void checkOSLoginProfileDataExist(const PlistDictionary&) override {}
    void obtainAppService() override {}
    void deleteFilesInDirectory(const std::string&) override {}
    void removePolicyBanner() override {}
    void sendDeviceInfo() override {}
    void setDeviceAndGroupName(const std::string&, const std::string&) override {}
    void macOSVornSettings(bool, const std::string&, bool, const std::string&, const std::string&,
                           const std::string&) override {}
    DispatchQueue& longpollQueue() override { return DispatchQueue::global(); }
    DispatchQueue& backgroundQueue() override { return DispatchQueue::global(); }
    void startLongPoll() override {}
    void stopLongPoll() override {}
    void startLongPollTimer() override {}
    void stopLongPollTimer() override {}
};

PlistDictionary configuration() {
    PlistArray fences;
    for (int i = 0; i < 50; ++i) {
        fences.push_back(PlistDictionary{{"Radius", 100 + i},
                                         {"Longitude", 13.4 + i / 100.0},
                                         {"Latitude", 52.5 - i / 100.0},
                                         {"FenceName", "Fence " + std::to_string(i)},
                                         {"JobIn", PlistArray{"job-in-a", "job-in-b"}},
                                         {"JobOut", PlistArray{"job-out"}}});
    }
    return {
        {"Location", PlistDictionary{{"LocationTracking", "1"},
                                     {"IsTimeEnabled", "1"},
                                     {"Periodicity", "2"},
                                     {"DurationType", "hours"}}},
        {"Geofencecollection", fences},
        {"VORNConfig", PlistDictionary{{"DeviceName", "Mac-1"},
                                       {"GroupPath", "Sales"},
                                       {"EnableMACJIT", "True"},
                                       {"Polling", "APNs"}}},
        {"GlimtConfig", PlistDictionary{{"EnableOSLogin", true}, {"ServerURL", "https://x"}}},
        {"VornSettings", PlistDictionary{{"HideJitSection", "false"},
                                         {"Password", "pw"},
                                         {"isUnenrollVisible", 1},
                                         {"orgName", "Acme"}}},
        {"Analytics",
         PlistArray{PlistDictionary{
             {"AnalyticsType", "AppAnalytics"}, {"Enabled", "1"}, {"SecretKey", "k"}}}},
        {"CompliancePolicy", PlistDictionary{{"DeviceUptimeCompliancePolicy",
                                              PlistDictionary{{"Time", "5"}, {"Period", "Days"}}}}},
        {"CorvaneAppStore", PlistDictionary{{"Enabled", true}}},
        {"ActiveProfileConfigurations", "Wallpaper,Policybanner"},
        {"ManagedApps", PlistArray{"com.example.one", "com.example.two"}},
    };
}

class Fixture {
  public:
    static Fixture& shared() {
        static Fixture* const fixture = new Fixture;
        return *fixture;
    }

    ManagedConfigDispatcher& dispatcher() { return *dispatcher_; }
    const PlistDictionary& config() const { return config_; }

  private:
    Fixture() {
        char pattern[] = "/tmp/corvane-dispatch-bench-XXXXXX";
        root_ = ::mkdtemp(pattern);
        ::setenv("CORVANE_ROOT", root_.c_str(), 1);
        Logger::shared().installWriter(std::make_shared<DiscardingWriter>());
        const fs::path managed =
            root_ / "Library/Managed Preferences/com.brimlow.Corvane-Vorn.plist";
        fs::create_directories(managed.parent_path());
        (void)writePlistFile(
            managed, PlistValue(PlistDictionary{{"com.apple.configuration.managed", config_}}));
        UserDefaults::setStandard(std::make_shared<UserDefaults>("com.brimlow.Corvane-Vorn"));
        settings_ = std::make_unique<ManagedAgentSettings>(ManagedAgentSettings::Services{
            services_, services_, services_, services_, center_, DispatchQueue::main()});
        dispatcher_ = ManagedConfigDispatcher::make(
            {utility_, services_, services_, services_, services_, services_, services_, services_,
             services_, *settings_, center_, DispatchQueue::main()});
        dispatcher_->nsuCallbackFunction();  // stores every digest
    }

    fs::path root_;
    PlistDictionary config_ = configuration();
    Utility utility_;
    NoServices services_;
    NotificationCenter center_;
    std::unique_ptr<ManagedAgentSettings> settings_;
    std::shared_ptr<ManagedConfigDispatcher> dispatcher_;
};

void BM_DispatcherRunNothingChanged(benchmark::State& state) {
    auto& dispatcher = Fixture::shared().dispatcher();
    for (auto _ : state) {
        dispatcher.nsuCallbackFunction();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatcherRunNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_BaselineDigestsOfWholeAndSections(benchmark::State& state) {
    const PlistDictionary& config = Fixture::shared().config();
    for (auto _ : state) {
        std::string whole;
        ManagedConfigUtil::calculateMD5Checksum(config, whole);
        benchmark::DoNotOptimize(whole);
        for (const auto& [key, section] : config) {
            std::string digest;
            ManagedConfigUtil::calculateMD5ChecksumOfValue(section, digest);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineDigestsOfWholeAndSections)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
