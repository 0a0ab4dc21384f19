#include <gtest/gtest.h>

#include <thread>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

struct Answers {
    std::vector<UserManager::MacUser> users;
    std::vector<std::string> admins;
    bool aliceExists = false;
    std::int64_t nextUid = 0;
    std::int64_t timeUid = 0;

    bool operator==(const Answers&) const = default;
};

Answers ask(const UserManager& manager) {
    return {manager.getAllLocalUser(), manager.getAdminUsers(),
            manager.userExistsUsingOpenDirectory("alice"), manager.getNextUid(),
            manager.uidFromCurrentTime()};
}

TEST(UserManagerThreads, ConcurrentReadsAnswerAsOneThreadDoes) {
    auto log = testing::RecordingLogWriter::install();
    testing::TempRoot root;
    root.writeFile("etc/passwd",
                   "root:x:0:0:root:/root:/bin/bash\n"
                   "alice:x:1000:100:Alice A,,,:/home/alice:/bin/bash\n"
                   "_svc:x:1030:100::/var/empty:/usr/bin/false\n"
                   "carl:x:1001:100:Carl:/home/carl:/bin/sh\n");
    root.writeFile("etc/group", "sudo:x:27:alice,carl\n");
    ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1704164645)));
    process::SystemProcessRunner runner(clock);
    auto directory = std::make_shared<directory::UserDatabaseDirectory>(
        directory::UserDatabaseSources{root.path() / "etc/passwd", root.path() / "etc/group"},
        runner, std::chrono::seconds(30));
    const UserManager manager({directory, &clock, {}});
    const Answers expected = ask(manager);
    ASSERT_EQ(expected.users.size(), 2u);
    EXPECT_EQ(expected.nextUid, 1031);
    EXPECT_EQ(expected.timeUid, 1704164645);

    std::vector<Answers> answers(8);
    std::vector<std::thread> threads;
    for (auto& answer : answers) {
        threads.emplace_back([&] { answer = ask(UserManager({directory, &clock, {}})); });
    }
    // The shared formatter in use elsewhere meanwhile, with a format of its own.
    std::thread formatterUser([] {
        for (int round = 0; round < 50; ++round) {
            Utility::shared().withFormatterMain([](DateFormatter& formatter) {
                formatter.setPattern("dd.MM.yyyy");
                return formatter.format(std::chrono::system_clock::time_point{});
            });
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    formatterUser.join();
    for (const auto& answer : answers) {
        EXPECT_EQ(answer, expected);
    }
    log->uninstall();
}

}  // namespace
}  // namespace corvane
