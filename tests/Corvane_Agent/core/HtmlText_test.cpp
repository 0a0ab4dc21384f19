#include "Corvane_Agent/core/HtmlText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

TEST(HtmlText, ConvertsMarkupToPlainText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<b>x</b> &amp; y &#233;", "x & y \xc3\xa9"},
        {"a &lt;b&gt; &quot;c&quot; &#x41;&eacute;&nbsp;z", "a <b> \"c\" A\xc3\xa9\xc2\xa0z"},
        {"line<br>next<BR/>last", "line\nnext\nlast"},
        {"<p>one</p><p>two</p>", "one\ntwo\n"},
        {"<div>  spaced \n\t out  </div>", "spaced out\n"},
        {"<script>alert('<b>')</script>kept<style>p{}</style>", "kept"},
        {"<!-- note -->visible", "visible"},
        {"<a href=\"x>y\">link</a>", "link"},
        {"AT&T &unknown; 3 < 4", "AT&T &unknown; 3 < 4"},
        {"", ""},
    };
    for (const auto& [html, expected] : cases) {
        EXPECT_EQ(htmlToString(html), expected) << html;
    }
}

TEST(HtmlText, TextThatIsNotUtf8CannotBeRead) {
    auto log = testing::RecordingLogWriter::install();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(htmlToString("<b>\xff\xfe</b>"), std::nullopt);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("error:", 0), 0u) << printed;
    EXPECT_TRUE(log->entries().empty());
    log->uninstall();
}

}  // namespace
}  // namespace corvane
