#include "Corvane_Agent/remote_support/RSHelperClipboard.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/Corvane_Agent/remote_support/MemoryClipboard.h"
#include "tests/Corvane_Agent/remote_support/ServiceReplies.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::remote_support::testing {
namespace {

using namespace std::chrono_literals;

class ClipboardCommandsTest : public ::testing::Test {
  protected:
    ~ClipboardCommandsTest() override { log_->uninstall(); }
    void command(const std::string& text, RemoteReplies& replies) {
        helper_.handleClipboardCommand(serviceCommand(text, "p1"), replies);
    }
    // Advances the clock and waits for the writes it made due.
    void advance(std::chrono::milliseconds by) {
        clock_.advance(by);
        writes_->sync([] {});
    }

    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    ManualClock clock_;
    std::shared_ptr<MemoryClipboard> pasteboard_ = std::make_shared<MemoryClipboard>();
    std::shared_ptr<DispatchQueue> writes_ = DispatchQueue::serial("clipboard writes");
    RSHelperClipboard helper_{pasteboard_, clock_, writes_};
    std::shared_ptr<RecordedReplies> relay_ = std::make_shared<RecordedReplies>(false);
};

TEST_F(ClipboardCommandsTest, SetWritesOneSecondLaterInOrder) {
    pasteboard_->content = "old";
    command("CB:ST00003new", *relay_);
    advance(500ms);
    command("CB:ST00005newer", *relay_);
    command("CB:GT", *relay_);
    ASSERT_EQ(relay_->replies.size(), 2u);
    EXPECT_EQ(relay_->replies[0].data, "CB:CD00003old") << "not written yet";
    advance(499ms);
    EXPECT_TRUE(pasteboard_->writes.empty());
    advance(1ms);
    EXPECT_EQ(pasteboard_->writes, std::vector<std::string>{"new"});
    advance(500ms);
    EXPECT_EQ(pasteboard_->writes, (std::vector<std::string>{"new", "newer"}));
    EXPECT_TRUE(relay_->replies.size() == 2u) << "a write answers nothing";
}

TEST_F(ClipboardCommandsTest, SetWithSameTextOrNoTextSchedulesNothing) {
    pasteboard_->content = "same";
    for (const char* text : {"CB:ST00004same", "CB:ST0000", "CB:ST"}) {
        SCOPED_TRACE(text);
        command(text, *relay_);
        EXPECT_EQ(clock_.pendingCount(), 0u);
    }
    command("CB:ST00000", *relay_);
    advance(1s);
    EXPECT_EQ(pasteboard_->writes, std::vector<std::string>{""}) << "ten characters: empty text";
}

TEST_F(ClipboardCommandsTest, GetCountsCharactersAndAnswersTwice) {
    const struct {
        const char* content;
        const char* header;
    } cases[] = {
        {"h\xC3\xA9llo", "00005"},
        {"", "00000"},
        // Man, woman, girl, boy joined: one family.
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0"
         "\x9F\x91\xA6",
         "00001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        pasteboard_->content = c.content;
        const auto relay = std::make_shared<RecordedReplies>(false);
        const auto nextGen = std::make_shared<RecordedReplies>(true);
        command("CB:GT", *relay);
        command("CB:GT", *nextGen);
        const std::string relayMessage = std::string("CB:CD") + c.header + c.content;
        const std::string nextGenMessage = std::string("CB-CB:CD") + c.header + c.content;
        ASSERT_EQ(relay->replies.size(), 2u);
        EXPECT_TRUE(relay->replies[0].binary);
        EXPECT_EQ(relay->replies[0].data, relayMessage);
        EXPECT_EQ(relay->replies[1].data, relayMessage);
        EXPECT_EQ(relay->replies[1].code, "CB-CB:CD");
        ASSERT_EQ(nextGen->replies.size(), 2u);
        EXPECT_TRUE(nextGen->replies[0].binary);
        EXPECT_EQ(nextGen->replies[0].data, nextGenMessage);
        EXPECT_FALSE(nextGen->replies[1].binary);
        EXPECT_EQ(nextGen->replies[1].code, "CB-CB:CD");
        EXPECT_EQ(nextGen->replies[1].peer, "p1");
        EXPECT_EQ(nextGen->replies[1].data, nextGenMessage);
    }
}

TEST_F(ClipboardCommandsTest, ClearAtOnceAndNoDisplayIsEmpty) {
    pasteboard_->content = "x";
    command("CB:CT", *relay_);
    EXPECT_EQ(pasteboard_->content, "");
    EXPECT_EQ(clock_.pendingCount(), 0u);

    pasteboard_->available = false;
    command("CB:GT", *relay_);
    ASSERT_EQ(relay_->replies.size(), 2u);
    EXPECT_EQ(relay_->replies[0].data, "CB:CD00000");
    EXPECT_TRUE(log_->contains("Clipboard not read"));
}

}  // namespace
}  // namespace corvane::remote_support::testing
