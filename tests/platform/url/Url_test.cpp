#include "platform/url/Url.h"

#include <gtest/gtest.h>

#include "platform/paths/Paths.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

TEST(Url, FileAddressOfDataFolderEncodesBlankAndGivesPathBack) {
    testing::TempRoot root;
    const std::filesystem::path folder = paths::resolve("/Library/Application Support/X");
    const Url url = Url::fileURL(folder);

    EXPECT_TRUE(url.absoluteString().starts_with("file://"));
    EXPECT_EQ(url.absoluteString(),
              "file://" + root.path().string() + "/Library/Application%20Support/X");
    EXPECT_EQ(url.filePath(), folder);
    EXPECT_EQ(url.scheme(), "file");
    EXPECT_TRUE(url.isAbsolute());

    const std::optional<Url> reparsed = Url::parse(url.absoluteString());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->filePath(), folder);
}

TEST(Url, FileAddressRoundTripsCharactersThatMustBeEscaped) {
    const std::filesystem::path path = "/tmp/a b/50%/x#1?y=2/Ünï;c@d/é.txt";
    const Url url = Url::fileURL(path);
    EXPECT_EQ(url.absoluteString(),
              "file:///tmp/a%20b/50%25/x%231%3Fy=2/%C3%9Cn%C3%AF;c@d/%C3%A9.txt");
    EXPECT_EQ(url.filePath(), path);
    ASSERT_TRUE(Url::parse(url.absoluteString()));
    EXPECT_EQ(Url::parse(url.absoluteString())->filePath(), path);
}

TEST(Url, FileAddressOfFolderKeepsItsSlashButPathDropsIt) {
    const Url folder = Url::fileURL("/opt/data/");
    EXPECT_EQ(folder.absoluteString(), "file:///opt/data/");
    EXPECT_EQ(folder.filePath(), "/opt/data");
    EXPECT_EQ(Url::fileURL("/").filePath(), "/");
}

TEST(Url, RelativeFilePathIsTakenFromWorkingFolder) {
    const std::filesystem::path cwd = std::filesystem::current_path();
    EXPECT_EQ(Url::fileURL("Library/Security").filePath(), cwd / "Library/Security");
    EXPECT_EQ(Url::fileURL("").filePath(), cwd);
}

TEST(Url, ParsesAbsoluteAndRelativeReferences) {
    struct Case {
        const char* text;
        bool absolute;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    const Case cases[] = {
        {"https://h/p?q=1", true, "https", "h", std::nullopt, "/p", "q=1", std::nullopt},
        {"https://user:pw@h.example:8443/a%20b/?x=%41&y#top", true, "https", "h.example", 8443,
         "/a b", "x=%41&y", "top"},
        {"http://[::1]:80", true, "http", "::1", 80, "", std::nullopt, std::nullopt},
        {"https://h:/p", true, "https", "h", std::nullopt, "/p", std::nullopt, std::nullopt},
        {"file:///tmp/x", true, "file", "", std::nullopt, "/tmp/x", std::nullopt, std::nullopt},
        {"mailto:a@b.example", true, "mailto", "", std::nullopt, "a@b.example", std::nullopt,
         std::nullopt},
        {"/vornservice", false, "", "", std::nullopt, "/vornservice", std::nullopt, std::nullopt},
        {"products/corvane", false, "", "", std::nullopt, "products/corvane", std::nullopt,
         std::nullopt},
        {"host.example/products", false, "", "", std::nullopt, "host.example/products",
         std::nullopt, std::nullopt},
        {"/Windows/View/WindowsEnroll.html?id=&appru=abc", false, "", "", std::nullopt,
         "/Windows/View/WindowsEnroll.html", "id=&appru=abc", std::nullopt},
        {"//cdn.example/x", false, "", "cdn.example", std::nullopt, "/x", std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Url> url = Url::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->isAbsolute(), c.absolute);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->absoluteString(), c.text);
    }
}

TEST(Url, RefusesTextThatIsNotAnAddress) {
    for (const char* text : {"", "a b", "%zz", "/x%2", "/x%", "https://h/p?q=a b", "https://h/ä",
                             "https://h/#a#b", "https://h:99999/", "https://h:8o/", "http://[::1/",
                             "https://a b/", "1http://h/", "/a<b>", "/a\\b", "/a\"b", "/a{b}"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

TEST(Url, AppendingComponentInsertsExactlyOneSlash) {
    for (const char* base : {"https://h/base", "https://h/base/", "https://h/base//"}) {
        for (const char* component : {"x", "/x", "//x"}) {
            SCOPED_TRACE(std::string(base) + " + " + component);
            EXPECT_EQ(Url::parse(base)->appendingPathComponent(component).absoluteString(),
                      "https://h/base/x");
        }
    }
}

TEST(Url, AppendingComponentEncodesAndAddsLevels) {
    struct Case {
        const char* base;
        const char* component;
        const char* expected;
    };
    const Case cases[] = {
        {"https://h", "x", "https://h/x"},
        {"https://h/", "x", "https://h/x"},
        {"https://h/p?q=1#f", "x", "https://h/p/x?q=1#f"},
        {"https://h/p", "a/b c", "https://h/p/a/b%20c"},
        {"https://h/p", "50%?#", "https://h/p/50%25%3F%23"},
        {"https://h/p", "dir/", "https://h/p/dir/"},
        {"host.example", "products/corvane/macos", "host.example/products/corvane/macos"},
        {"file:///", "tmp", "file:///tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.component);
        const Url appended = Url::parse(c.base)->appendingPathComponent(c.component);
        EXPECT_EQ(appended.absoluteString(), c.expected);
        EXPECT_EQ(Url::parse(appended.absoluteString()), appended);
    }
    EXPECT_EQ(Url::fileURL("/Library/Application Support/CorvaneVornMac/components/launchhd")
                  .appendingPathComponent("UserCreation.sh")
                  .filePath(),
              "/Library/Application Support/CorvaneVornMac/components/launchhd/UserCreation.sh");
}

TEST(Url, PathComponentAccessors) {
    struct Case {
        const char* text;
        const char* last;
        const char* extension;
        const char* parent;
    };
    const Case cases[] = {
        {"file:///Applications/My%20App.app/Contents/Info.plist", "Info.plist", "plist",
         "file:///Applications/My%20App.app/Contents/"},
        {"file:///Applications/My%20App.app/", "My App.app", "app", "file:///Applications/"},
        {"https://h/logs/vorn_log_1.tar.gz?x=1", "vorn_log_1.tar.gz", "gz", "https://h/logs/?x=1"},
        {"file:///home/u/.profile", ".profile", "", "file:///home/u/"},
        {"file:///tmp/name.", "name.", "", "file:///tmp/"},
        {"file:///tmp", "tmp", "", "file:///"},
        {"file:///", "/", "", "file:///"},
        {"https://h", "", "", "https://h/"},
        {"products", "products", "", "./"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Url> url = Url::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->lastPathComponent(), c.last);
        EXPECT_EQ(url->pathExtension(), c.extension);
        EXPECT_EQ(url->deletingLastPathComponent().absoluteString(), c.parent);
    }
}

TEST(Url, QueryEncodingKeepsQueryCharactersAndEscapesTheRest) {
    EXPECT_EQ(Url::percentEncodedForQuery("Mac 1"), "Mac%201");
    EXPECT_EQ(Url::percentEncodedForQuery("%41"), "%2541");
    EXPECT_EQ(Url::percentEncodedForQuery("https://h/p?a=1&b=x/y:z@w!$'()*+,;-._~"),
              "https://h/p?a=1&b=x/y:z@w!$'()*+,;-._~");
    EXPECT_EQ(Url::percentEncodedForQuery("é#\"<>"), "%C3%A9%23%22%3C%3E");
    EXPECT_TRUE(Url::parse(Url::percentEncodedForQuery("/x?devicename=Mac 1&groupid=  ")));
}

}  // namespace
}  // namespace corvane
