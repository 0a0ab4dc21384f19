#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ClipboardLimits.h"
#include "tests/support/HeldMainQueue.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/StubTools.h"

// After gtest: Xlib's macros (None, Bool) would clash with its names.
#include <X11/Xlib.h>

namespace corvane::clipboard {
namespace {

// The text read, or the failure's description in angle brackets.
std::string textOrFailure(const Result<std::string>& read) {
    return read ? read.value() : "<" + read.error().description + ">";
}

class WorkerClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (display_.name().empty()) {
            GTEST_SKIP() << "Xvfb did not start";
        }
    }
    // What xclip reads from the display's clipboard.
    std::string xclipOutput() {
        const std::string command = "DISPLAY=" + display_.name() + " xclip -o -selection clipboard";
        FILE* pipe = popen(command.c_str(), "r");
        std::string text;
        char buffer[65536];
        std::size_t count;
        while (pipe != nullptr && (count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            text.append(buffer, count);
        }
        if (pipe != nullptr) {
            pclose(pipe);
        }
        return text;
    }
    // xclip takes the clipboard with `text` and serves it until another client takes it.
    void xclipInput(const std::string& text) {
        const std::string inputCommand =
            "DISPLAY=" + display_.name() + " xclip -i -selection clipboard";
        FILE* pipe = popen(inputCommand.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        fwrite(text.data(), 1, text.size(), pipe);
        ASSERT_EQ(pclose(pipe), 0);
    }

    // This process's peak resident memory in bytes, from /proc/self/status.
    static std::size_t peakMemory() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::stoul(line.substr(6)) * 1024;
            }
        }
        return 0;
    }
    // Makes the peak the memory resident now, and returns it.
    static std::size_t resetPeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        return peakMemory();
    }

    // What the clipboard reads once it is no longer `before`, or after 30 s: xclip takes the
    // clipboard in a child of its own, after it has returned.
    Result<std::string> readOnceChanged(const std::string& before) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Result<std::string> read = clipboard_.text();
        while (read && read.value() == before && std::chrono::steady_clock::now() < deadline) {
            read = clipboard_.text();
        }
        return read;
    }

    // The worker runs as nobody, so the server lets every local client in.
    corvane::testing::PrivateDisplay display_{{"-ac"}};
    std::shared_ptr<asuser::WorkerTaskRunner> worker_ = std::make_shared<asuser::WorkerTaskRunner>(
        corvane::testing::reachableProgram(CORVANE_USER_WORKER_PATH));
    WorkerClipboard clipboard_{worker_, [this] {
                                   return ClipboardDisplay{"nobody", display_.name(), ""};
                               }};
};

TEST_F(WorkerClipboardTest, WrittenTextIsWhatOthersRead) {
    const std::string large(1024 * 1024 + 7, 'x');
    ASSERT_GT(large.size(), kIncrementalChunkBytes) << "handed over in pieces";
    for (const std::string& text : {std::string("h\xC3\xA9llo world"), large}) {
        SCOPED_TRACE(text.size());
        const auto written = clipboard_.setText(text);
        ASSERT_TRUE(written) << written.error().description;
        EXPECT_TRUE(xclipOutput() == text);
        EXPECT_TRUE(clipboard_.text().value() == text);
    }
    // The owner ends when let go, and the server empties its selection with it.
    clipboard_.releaseOwnership();
    EXPECT_EQ(xclipOutput(), "");
}

TEST_F(WorkerClipboardTest, ReadsWhatOthersWrote) {
    std::string large(1024 * 1024, 'y');
    large[1000] = 'z';
    std::string before = "";
    for (const std::string& text : {std::string("from xclip \xE2\x9C\x93"), large}) {
        SCOPED_TRACE(text.size());
        xclipInput(text);
        const auto read = readOnceChanged(before);
        ASSERT_TRUE(read) << read.error().description;
        EXPECT_TRUE(read.value() == text) << read.value().size() << " bytes read";
        before = text;
    }
    // Taking the clipboard ends xclip's service.
    ASSERT_TRUE(clipboard_.setText("mine"));
    EXPECT_EQ(xclipOutput(), "mine");
}

TEST_F(WorkerClipboardTest, ClearEmptiesWhoeverOwnedIt) {
    ASSERT_TRUE(clipboard_.setText("gone soon"));
    ASSERT_TRUE(clipboard_.clear());
    EXPECT_EQ(clipboard_.text().value(), "");
    xclipInput("theirs");
    ASSERT_EQ(textOrFailure(readOnceChanged("")), "theirs");
    ASSERT_TRUE(clipboard_.clear());
    EXPECT_EQ(clipboard_.text().value(), "");
    EXPECT_EQ(xclipOutput(), "");
}

// A text beyond the limit is refused by the worker while it arrives (xclip hands a text this
// large over in increments), before the agent's reply bound (the limit too) could be reached: the
// agent's peak memory grows by less than the limit. Nothing of it waits on the main queue.
TEST_F(WorkerClipboardTest, TextAboveTheLimitIsRefused) {
    xclipInput(std::string(512 * 1024 * 1024, 'L'));
    corvane::testing::HeldMainQueue held;
    const std::size_t peakBefore = resetPeakMemory();
    const auto read = readOnceChanged("");
    EXPECT_LT(peakMemory() - peakBefore, kTextMaxBytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, EMSGSIZE) << read.error().description;
    EXPECT_NE(read.error().description.find("larger than"), std::string::npos)
        << "the worker's refusal, not the reply bound";
    EXPECT_EQ(clipboard_.setText(std::string(kTextMaxBytes + 1, 'L')).error().code, EMSGSIZE);
}

// A server that stops answering (stopped by its user, or grabbed by another of their clients)
// costs each call no more than the worker's time limit, with the main queue held all along.
TEST_F(WorkerClipboardTest, StalledServerFailsWithinTheLimit) {
    ASSERT_TRUE(clipboard_.setText("before"));
    corvane::testing::HeldMainQueue held;
    {
        Display* grabber = XOpenDisplay(display_.name().c_str());
        ASSERT_NE(grabber, nullptr);
        XGrabServer(grabber);
        XSync(grabber, False);
        const auto read = clipboard_.text();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, ETIMEDOUT) << read.error().description;
        XCloseDisplay(grabber);
    }
    ASSERT_EQ(::kill(display_.pid(), SIGSTOP), 0);
    const auto read = clipboard_.text();
    const auto written = clipboard_.setText("while stopped");
    ASSERT_EQ(::kill(display_.pid(), SIGCONT), 0);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ETIMEDOUT) << read.error().description;
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ETIMEDOUT) << written.error().description;
    ASSERT_TRUE(clipboard_.setText("after"));
    EXPECT_EQ(textOrFailure(clipboard_.text()), "after");
}

TEST(WorkerClipboardWithoutDisplay, ReadAndWriteFail) {
    auto worker = std::make_shared<asuser::WorkerTaskRunner>(
        corvane::testing::reachableProgram(CORVANE_USER_WORKER_PATH));
    for (const auto& where : {ClipboardDisplay{"nobody", "", ""}, ClipboardDisplay{"", ":0", ""},
                              ClipboardDisplay{"nobody", ":999", ""}}) {
        SCOPED_TRACE(where.display);
        WorkerClipboard clipboard(worker, [where] { return where; });
        EXPECT_FALSE(clipboard.text());
        EXPECT_FALSE(clipboard.setText("x"));
        EXPECT_FALSE(clipboard.clear());
    }
}

}  // namespace
}  // namespace corvane::clipboard
