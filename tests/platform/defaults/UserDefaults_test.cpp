#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "tests/platform/defaults/PlistTestSupport.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string kDomain(defaults::kStandardDomain);
constexpr auto kPatience = 30s;  // real time, only ever waited out when a test fails

class UserDefaultsTest : public ::testing::Test {
  protected:
    std::filesystem::path domainFile() const {
        return root_.path() / paths::homeFolder().relative_path() /
               "Library/Preferences/com.brimlow.Corvane-Vorn.plist";
    }
    std::filesystem::path managedFile() const {
        return root_.path() / "Library/Managed Preferences/com.brimlow.Corvane-Vorn.plist";
    }
    // Replaces a file the way another process would: a new file renamed into place.
    static void replaceFile(const std::filesystem::path& file, const PlistValue& content) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(writePlistFile(file, content));
    }

    testing::TempRoot root_;
};

// Counts notifications and remembers what the domain looked like when each arrived.
class ObserverProbe {
  public:
    explicit ObserverProbe(UserDefaults& defaults, std::string watchedKey = "")
        : defaults_(defaults), watchedKey_(std::move(watchedKey)) {
        token_ = defaults_.addObserver([this](const std::string& domain) {
            std::optional<PlistValue> seen;
            bool managed = false;
            if (!watchedKey_.empty()) {
                seen = defaults_.object(watchedKey_);
                managed = defaults_.isManaged(watchedKey_);
            }
            std::lock_guard lock(mutex_);
            domains_.push_back(domain);
            seen_.push_back(seen);
            managed_.push_back(managed);
            changed_.notify_all();
        });
    }
    ~ObserverProbe() { defaults_.removeObserver(token_); }

    bool waitForCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return domains_.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return domains_.size();
    }
    std::vector<std::string> domains() {
        std::lock_guard lock(mutex_);
        return domains_;
    }
    // The watched key's value and managed state when notification `index` arrived.
    std::optional<PlistValue> seenAt(std::size_t index) {
        std::lock_guard lock(mutex_);
        return seen_.at(index);
    }
    bool managedAt(std::size_t index) {
        std::lock_guard lock(mutex_);
        return managed_.at(index);
    }
    void stop() { defaults_.removeObserver(token_); }

  private:
    UserDefaults& defaults_;
    const std::string watchedKey_;
    UserDefaults::ObserverToken token_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> domains_;
    std::vector<std::optional<PlistValue>> seen_;
    std::vector<bool> managed_;
};

TEST_F(UserDefaultsTest, FreshInstanceReadsBackEveryTypeAfterSynchronize) {
    const PlistDictionary values{
        {"text", "value \xe2\x9c\x93 <&>"},
        {"integer", -12},
        {"real", 4.9},
        {"flag", true},
        {"date", PlistDate(std::chrono::sys_seconds(1'650'000'000s))},
        {"data", PlistData{0, 1, 2, 0xff}},
        {"array", PlistArray{"a", 1, false}},
        {"dictionary", PlistDictionary{{"inner", PlistArray{2.5}}}},
    };
    {
        UserDefaults writer(kDomain);
        EXPECT_EQ(writer.domainFile(), domainFile());
        for (const auto& [key, value] : values) {
            ASSERT_TRUE(writer.set(key, value)) << key;
        }
        ASSERT_TRUE(writer.synchronize());
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(domainFile()));

    UserDefaults reader(kDomain);
    EXPECT_EQ(reader.dictionaryRepresentation(), values);
    EXPECT_EQ(reader.string("text"), "value \xe2\x9c\x93 <&>");
    EXPECT_EQ(reader.integer("integer"), -12);
    EXPECT_EQ(reader.real("real"), 4.9);
    EXPECT_EQ(reader.boolean("flag"), true);
    EXPECT_EQ(reader.date("date"), PlistDate(std::chrono::sys_seconds(1'650'000'000s)));
    EXPECT_EQ(reader.data("data"), (PlistData{0, 1, 2, 0xff}));
    EXPECT_EQ(reader.array("array"), (PlistArray{"a", 1, false}));
    EXPECT_EQ(reader.dictionary("dictionary"), (PlistDictionary{{"inner", PlistArray{2.5}}}));
    // Typed reads do not convert.
    EXPECT_EQ(reader.integer("text"), std::nullopt);
    EXPECT_EQ(reader.string("integer"), std::nullopt);
    EXPECT_EQ(reader.integer("real"), std::nullopt);
    EXPECT_EQ(reader.object("absent"), std::nullopt);
}

TEST_F(UserDefaultsTest, BinaryPlistPlacedByAnotherProgramIsRead) {
    testing::writeBytes(domainFile(), testing::binaryPlistOfEveryType());

    UserDefaults defaults(kDomain);
    EXPECT_EQ(PlistValue(defaults.dictionaryRepresentation()), testing::expectedFromBinaryPlist());
}

TEST_F(UserDefaultsTest, ConcurrentSetsOfDistinctKeysAllReachTheFile) {
    constexpr int kThreads = 8;
    constexpr int kSetsPerThread = 100;
    UserDefaults defaults(kDomain);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&defaults, t] {
            for (int i = 0; i < kSetsPerThread; ++i) {
                EXPECT_TRUE(defaults.set("key-" + std::to_string(t) + "-" + std::to_string(i),
                                         t * 1000 + i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    const auto onDisk = readPlistFile(domainFile());
    ASSERT_TRUE(onDisk);
    const auto* entries = onDisk.value().getIf<PlistDictionary>();
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->size(), 800u);
    EXPECT_EQ(entries->at("key-7-99"), PlistValue(7099));
}

TEST_F(UserDefaultsTest, ManagedKeyIsReadFromManagedFileAndCannotBeChanged) {
    const PlistDictionary managedConfiguration{
        {"VORNConfig", PlistDictionary{{"EnableMACJIT", "True"}}},
        {"Location", PlistDictionary{{"Enabled", true}}},
    };
    replaceFile(managedFile(), PlistDictionary{
                                   {"com.apple.configuration.managed", managedConfiguration},
                                   {"ServerPath", "https://managed.example"},
                               });
    replaceFile(domainFile(), PlistDictionary{{"ServerPath", "own"}, {"Other", 1}});
    const std::string managedBefore = testing::fileBytes(managedFile());
    const std::string domainBefore = testing::fileBytes(domainFile());

    UserDefaults defaults(kDomain);
    EXPECT_EQ(defaults.dictionary("com.apple.configuration.managed"), managedConfiguration);
    EXPECT_EQ(defaults.string("ServerPath"), "https://managed.example");
    EXPECT_TRUE(defaults.isManaged("ServerPath"));
    EXPECT_FALSE(defaults.isManaged("Other"));

    EXPECT_FALSE(defaults.set("ServerPath", "changed"));
    EXPECT_FALSE(defaults.set("com.apple.configuration.managed", PlistDictionary{}));
    EXPECT_FALSE(defaults.remove("ServerPath"));
    EXPECT_TRUE(defaults.synchronize());

    EXPECT_EQ(defaults.string("ServerPath"), "https://managed.example");
    EXPECT_EQ(defaults.dictionaryRepresentation().at("ServerPath"),
              PlistValue("https://managed.example"));
    EXPECT_EQ(testing::fileBytes(managedFile()), managedBefore);
    EXPECT_EQ(testing::fileBytes(domainFile()), domainBefore);

    EXPECT_TRUE(defaults.set("Other", 2));
    EXPECT_EQ(UserDefaults(kDomain).integer("Other"), 2);
    EXPECT_EQ(testing::fileBytes(managedFile()), managedBefore);
}

TEST_F(UserDefaultsTest, ObserverToldOfInProcessChangesThatChangeSomething) {
    UserDefaults defaults(kDomain);
    ObserverProbe probe(defaults, "key");

    ASSERT_TRUE(defaults.set("key", "first"));
    ASSERT_EQ(probe.count(), 1u);  // told on the setting thread, before set() returns
    EXPECT_EQ(probe.domains().front(), kDomain);
    EXPECT_EQ(probe.seenAt(0), PlistValue("first"));

    ASSERT_TRUE(defaults.set("key", "first"));
    ASSERT_TRUE(defaults.remove("absent"));
    EXPECT_EQ(probe.count(), 1u);

    ASSERT_TRUE(defaults.remove("key"));
    EXPECT_EQ(probe.count(), 2u);
    EXPECT_EQ(probe.seenAt(1), std::nullopt);

    probe.stop();
    ASSERT_TRUE(defaults.set("key", "after"));
    EXPECT_EQ(probe.count(), 2u);
}

TEST_F(UserDefaultsTest, ObserverToldWhenAnotherProcessReplacesTheDomainFile) {
    UserDefaults defaults(kDomain);
    ObserverProbe probe(defaults, "external");
    ASSERT_TRUE(defaults.set("own", 1));
    ASSERT_EQ(probe.count(), 1u);

    replaceFile(domainFile(), PlistDictionary{{"external", "yes"}});

    // Our own write's events come first; had they been reported, this second notification
    // would not yet see the other process's value.
    ASSERT_TRUE(probe.waitForCount(2));
    EXPECT_EQ(probe.seenAt(1), PlistValue("yes"));
    EXPECT_EQ(defaults.object("own"), std::nullopt);
}

TEST_F(UserDefaultsTest, ObserverToldOfManagedFileInAFolderCreatedLater) {
    ASSERT_FALSE(std::filesystem::exists(managedFile().parent_path()));
    UserDefaults defaults(kDomain);
    ObserverProbe probe(defaults, "PolicyKey");

    replaceFile(managedFile(), PlistDictionary{{"PolicyKey", "one"}});
    ASSERT_TRUE(probe.waitForCount(1));
    EXPECT_TRUE(probe.managedAt(0));
    EXPECT_EQ(probe.seenAt(0), PlistValue("one"));

    replaceFile(managedFile(), PlistDictionary{{"PolicyKey", "two"}});
    ASSERT_TRUE(probe.waitForCount(2));
    EXPECT_EQ(probe.seenAt(1), PlistValue("two"));

    std::filesystem::remove(managedFile());
    ASSERT_TRUE(probe.waitForCount(3));
    EXPECT_FALSE(probe.managedAt(2));
    EXPECT_TRUE(defaults.set("PolicyKey", "own now"));
}

TEST_F(UserDefaultsTest, ChangeThatCannotBeWrittenIsKeptUntilSynchronizeSucceeds) {
    // A regular file where the preferences folder belongs makes every write fail.
    const auto folder = domainFile().parent_path();
    testing::writeBytes(folder, "in the way");

    UserDefaults defaults(kDomain);
    EXPECT_FALSE(defaults.set("pending", "value"));
    EXPECT_EQ(defaults.string("pending"), "value");
    EXPECT_FALSE(defaults.synchronize());

    std::filesystem::remove(folder);
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(kDomain).string("pending"), "value");
}

TEST_F(UserDefaultsTest, ValueAFileCannotHoldIsRefused) {
    UserDefaults defaults(kDomain);
    EXPECT_FALSE(defaults.set("text", "nul\0inside"s));
    EXPECT_FALSE(defaults.set("key\0nul"s, 1));
    EXPECT_EQ(defaults.object("text"), std::nullopt);
    EXPECT_TRUE(defaults.set("text", "fine"));
    EXPECT_EQ(UserDefaults(kDomain).string("text"), "fine");
}

TEST_F(UserDefaultsTest, StandardIsTheAgentDomainUnlessReplaced) {
    auto own = std::make_shared<UserDefaults>(kDomain);
    const auto previous = UserDefaults::setStandard(own);
    EXPECT_EQ(&UserDefaults::standard(), own.get());
    UserDefaults::setStandard(nullptr);
    EXPECT_EQ(UserDefaults::standard().domain(), kDomain);
    EXPECT_EQ(UserDefaults::standard().domainFile(), domainFile());
    UserDefaults::setStandard(previous);
}

}  // namespace
}  // namespace corvane
