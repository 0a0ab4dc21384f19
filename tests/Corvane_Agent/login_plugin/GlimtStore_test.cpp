#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "Corvane_Agent/core/AgentConfig.h"
#include "tests/Corvane_Agent/login_plugin/GlimtTestSupport.h"

namespace corvane::testing {
namespace {

using login::ProfileData;

std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

std::string runOpenssl(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    ::pclose(pipe);
    return output;
}

ProfileData storeProfile(const std::string& checksum) {
    ProfileData profile;
    profile.checksum = checksum;
    profile.enableOSLogin = true;
    profile.serverURL = "https://s";
    profile.usersData = {"alice"};
    return profile;
}

using GlimtStore = GlimtStoreTest;

TEST_F(GlimtStore, StoredFileIsRawCipherThatOpensslOpens) {
    glimt_->saveProfileData(storeProfile("c1"));
    const std::string bytes = fileBytes();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.size() % 16, 0u);
    EXPECT_EQ(bytes.find("checksum"), std::string::npos);
    const AgentConfig config = AgentConfig::shared();
    const std::string plain = runOpenssl(
        "openssl enc -d -aes-128-cbc -K " + hexOf(config.storedDataKeyMaterial.substr(0, 16)) +
        " -iv " + hexOf(config.cipherIV) + " -in '" + profileFile().string() + "'");
    EXPECT_EQ(plain, login::encodeProfile(storeProfile("c1")));
    EXPECT_TRUE(logged("[USERS] Profile data saved to " + profileFile().string()));
}

TEST_F(GlimtStore, PlainJsonIsReadAndDebugModeWritesIt) {
    writeFileBytes(login::encodeProfile(storeProfile("plain")));
    EXPECT_EQ(glimt_->loadProfileData(), storeProfile("plain"));

    makeStore(true)->saveProfileData(storeProfile("debug"));
    EXPECT_EQ(fileBytes(), login::encodeProfile(storeProfile("debug")));
    EXPECT_EQ(glimt_->loadProfileData(), storeProfile("debug"));
}

TEST_F(GlimtStore, WithoutFileTheDefaultIsGivenAndNotCached) {
    const ProfileData first = glimt_->getProfileData(false);
    EXPECT_EQ(first, login::defaultProfile());
    EXPECT_TRUE(first.clearIDPRecord);
    EXPECT_TRUE(loggedStart("[USERS] Failed to load profile data: "));

    writeFileBytes(login::encodeProfile(storeProfile("later")));
    EXPECT_EQ(glimt_->getProfileData(false), storeProfile("later"));
    EXPECT_EQ(glimt_->glimtCheckSum(), "later");
}

TEST_F(GlimtStore, SavingKeepsTheCachedProfileAndItsChecksum) {
    writeFileBytes(login::encodeProfile(storeProfile("old")));
    glimt_->getProfileData(false);
    glimt_->saveProfileData(storeProfile("new"));
    EXPECT_EQ(glimt_->glimtCheckSum(), "old");
    EXPECT_EQ(glimt_->getProfileData(false).checksum, "old");
    EXPECT_EQ(stored().checksum, "new");
}

TEST_F(GlimtStore, FailedWriteIsLoggedAndOldFileStays) {
    glimt_->saveProfileData(storeProfile("kept"));
    writer_->setFailWrites(true);
    glimt_->saveProfileData(storeProfile("lost"));
    EXPECT_TRUE(logged("[USERS] Failed to save profile data: disk full"));
    EXPECT_EQ(stored().checksum, "kept");
}

TEST_F(GlimtStore, FenceGettersGiveTheConditionalArraysOrNone) {
    EXPECT_EQ(glimt_->getGeoFenceData(), std::nullopt);
    EXPECT_EQ(glimt_->getIPFenceData(), std::nullopt);
    EXPECT_TRUE(logged("[USERS] GEO Fence is not available."));

    ProfileData profile = storeProfile("f");
    profile.conditional = login::ConditionalAccess{};
    profile.conditional->ipFence = {login::IPFence{4, "1.1.1.1", "1.1.1.9"}};
    glimt_->saveProfileData(profile);
    const auto store = makeStore(false);
    EXPECT_EQ(store->getGeoFenceData(), std::vector<login::GeoFence>{});
    EXPECT_EQ(store->getIPFenceData(), profile.conditional->ipFence);
}

TEST_F(GlimtStore, StartMakesAMissingFolderAndLeavesAnExistingOneAlone) {
    glimt_->start();
    EXPECT_TRUE(logged("[USERS] Folder created at " + folder().string()));
    EXPECT_EQ(static_cast<int>(std::filesystem::status(folder()).permissions()), 0755);

    std::filesystem::permissions(folder(), std::filesystem::perms(0700));
    makeStore(false)->start();
    EXPECT_TRUE(logged("[USERS] Folder already exists at " + folder().string()));
    EXPECT_EQ(static_cast<int>(std::filesystem::status(folder()).permissions()), 0700);
}

TEST_F(GlimtStore, UpdateGlobalInfoKeepsStoredPartsAndZeroesTheUsersConfiguration) {
    ProfileData profile = storeProfile("sum");
    profile.clearIDPRecord = false;
    profile.branding = login::Branding{};
    profile.conditional = login::ConditionalAccess{};
    profile.usersConfig = login::UsersAndHostConfigData{5, 6, true, "t", true, true, true};
    glimt_->saveProfileData(profile);

    glimt_->updateGlobalInfo("https://new");
    ProfileData expected = profile;
    expected.serverURL = "https://new";
    expected.usersConfig = login::UsersAndHostConfigData{};
    expected.usersConfig->bindWithUsers = false;
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(glimt_->getProfileData(false), expected);
    EXPECT_TRUE(logged("[USERS] Global data updated: ServerURL: https://new"));

    glimt_->updateGlobalInfo("");
    ProfileData cleared;
    cleared.clearIDPRecord = false;
    cleared.usersConfig = expected.usersConfig;
    EXPECT_EQ(stored(), cleared);
    EXPECT_EQ(glimt_->getProfileData(false), cleared);
}

TEST_F(GlimtStore, RemovalNeedsAChecksumAndThenWritesTheEmptyProfile) {
    glimt_->removeOSLoginConfig();
    EXPECT_EQ(writer_->writes(), 0);
    EXPECT_TRUE(neighbours_->calls().empty());

    glimt_->saveProfileData(storeProfile("applied"));
    glimt_->removeOSLoginConfig();
    EXPECT_TRUE(logged("[AUTH] OS Login configuration exists. Proceeding to remove."));
    EXPECT_EQ(glimt_->glimtCheckSum(), "");
    EXPECT_EQ(stored().serverURL, "");
    EXPECT_FALSE(stored().clearIDPRecord);
    EXPECT_EQ(neighbours_->calls(), std::vector<std::string>{"setupOSConfiguration false 0"});
}

// Readers and writers on several threads: each sees a whole profile, and the guarded fields stay
// consistent.
TEST_F(GlimtStore, ConcurrentSavesAndReadsSeeWholeProfiles) {
    glimt_->saveProfileData(storeProfile("start"));
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 2; ++writer) {
        threads.emplace_back([this, writer] {
            for (int round = 0; round < 20; ++round) {
                glimt_->saveProfileData(storeProfile("w" + std::to_string(writer)));
                glimt_->setGlimtCheckSum("g" + std::to_string(round));
                glimt_->setServiceAccountPassword("pw");
            }
        });
    }
    threads.emplace_back([this] {
        for (int round = 0; round < 40; ++round) {
            const ProfileData read = glimt_->getProfileData(true);
            EXPECT_EQ(read.usersData, std::vector<std::string>{"alice"});
            glimt_->glimtCheckSum();
            glimt_->serviceAccountPassword();
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace
}  // namespace corvane::testing
