#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ClipboardLimits.h"
#include "tests/support/PrivateDisplay.h"

namespace corvane::clipboard {
namespace {

class X11ClipboardTest : public ::testing::Test {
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

    // What the clipboard reads once it holds `expected`, or after 30 s: xclip takes the clipboard
    // in a child of its own, after it has returned.
    std::string readOnceChanged(const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string read;
        while (read != expected && std::chrono::steady_clock::now() < deadline) {
            const auto result = clipboard_.text();
            if (!result) {
                return "<" + result.error().description + ">";
            }
            read = result.value();
        }
        return read;
    }

    corvane::testing::PrivateDisplay display_;
    X11Clipboard clipboard_{[this] { return display_.name(); }};
};

TEST_F(X11ClipboardTest, WrittenTextIsWhatOthersRead) {
    const std::string large(1024 * 1024 + 7, 'x');
    ASSERT_GT(large.size(), kIncrementalChunkBytes) << "handed over in pieces";
    for (const std::string& text : {std::string("h\xC3\xA9llo world"), large}) {
        SCOPED_TRACE(text.size());
        ASSERT_TRUE(clipboard_.setText(text));
        EXPECT_TRUE(xclipOutput() == text);
        EXPECT_TRUE(clipboard_.text().value() == text);
    }
}

TEST_F(X11ClipboardTest, ReadsWhatOthersWrote) {
    std::string large(1024 * 1024, 'y');
    large[1000] = 'z';
    for (const std::string& text : {std::string("from xclip \xE2\x9C\x93"), large}) {
        SCOPED_TRACE(text.size());
        xclipInput(text);
        const std::string read = readOnceChanged(text);
        EXPECT_TRUE(read == text) << read.size() << " bytes read";
    }
    // Taking the clipboard ends xclip's service.
    ASSERT_TRUE(clipboard_.setText("mine"));
    EXPECT_EQ(xclipOutput(), "mine");
}

TEST_F(X11ClipboardTest, ClearEmptiesWhoeverOwnedIt) {
    ASSERT_TRUE(clipboard_.setText("gone soon"));
    ASSERT_TRUE(clipboard_.clear());
    EXPECT_EQ(clipboard_.text().value(), "");
    xclipInput("theirs");
    ASSERT_EQ(readOnceChanged("theirs"), "theirs");
    ASSERT_TRUE(clipboard_.clear());
    EXPECT_EQ(clipboard_.text().value(), "");
    EXPECT_EQ(xclipOutput(), "");
}

TEST(X11ClipboardWithoutDisplay, ReadAndWriteFail) {
    for (const std::string name : {"", ":999"}) {
        SCOPED_TRACE(name);
        X11Clipboard clipboard([name] { return name; });
        EXPECT_FALSE(clipboard.text());
        EXPECT_FALSE(clipboard.setText("x"));
        EXPECT_FALSE(clipboard.clear());
    }
}

}  // namespace
}  // namespace corvane::clipboard
