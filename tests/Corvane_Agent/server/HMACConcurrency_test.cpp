#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

// Request threads sign, encipher and decipher while the mode is configured and stopped from
// other threads. Each request works on one snapshot, so its cipher and decipher always agree.
TEST(HMACConcurrencyTest, RequestPathReadsTheModeWhileStopAndConfigureRun) {
    const auto keychain = std::make_shared<testing::FakeKeychain>();
    HMACService hmac(keychain, {});
    const std::string key = base64Encode(std::string(32, 'k'));
    const std::string iv = base64Encode(std::string(16, 'v'));
    const HMACRequestHeaders headers{"0F8A2C4E-1B3D-4E5F-9A7B-C6D8E0F2A4B6",
                                     "Tue, 08 Oct 2024 14:05:09 GMT"};
    const std::string body = "<Request><MsgType>Job</MsgType></Request>";

    std::atomic<bool> finished{false};
    std::atomic<int> signedWhileRunning{0};
    std::vector<std::thread> requests;
    for (int thread = 0; thread < 3; ++thread) {
        requests.emplace_back([&] {
            while (!finished) {
                const HMACKeys keys = hmac.snapshot();
                const auto encrypted = HMACService::encryptWithKeyAndIV(body, keys);
                EXPECT_EQ(encrypted.ok(), keys.isRunning);
                if (encrypted.ok()) {
                    EXPECT_EQ(HMACService::decryptWithKeyAndIV(encrypted.value(), keys), body);
                    const std::string payload = MDMService::getHMACPayload(
                        "https://srv.example/deviceservices.ashx", "POST", body, headers, keys,
                        "CUST-1", HMACService::sha256Hex(body));
                    EXPECT_NE(payload.find(';'), std::string::npos);
                    ++signedWhileRunning;
                }
                hmac.generateSignature("canonical");
                hmac.encryptWithKeyAndIV(body);
                hmac.decryptWithKeyAndIV("AAAAAAAAAAAAAAAAAAAAAA==");
            }
        });
    }

    for (int round = 0; round < 40; ++round) {
        std::thread configurer([&] { hmac.configure("guid-" + std::to_string(round), key, iv); });
        configurer.join();
        ASSERT_TRUE(testing::pumpMainUntil([&] { return hmac.isRunning(); }));
        std::thread stopper([&] { hmac.stop(); });
        stopper.join();
        EXPECT_FALSE(hmac.isRunning());
    }
    testing::pumpMainUntil([&] { return signedWhileRunning > 0; });
    finished = true;
    for (auto& thread : requests) {
        thread.join();
    }
    testing::pumpMainUntil([&] { return keychain->items().empty() && keychain->inFlight() == 0; });
    testing::pumpMainUntilIdle();
    EXPECT_GT(signedWhileRunning, 0);
}

}  // namespace
}  // namespace corvane
