#include "Corvane_Agent/server/HTTPService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <thread>

#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/platform/http/LoopbackServer.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;
using testing::Outcome;

Url urlOf(const std::string& text) {
    return Url::parse(text).value();
}

// Accepts one connection on 127.0.0.1, keeps the request's bytes as sent and answers 200 "ok".
class RawListener {
  public:
    RawListener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(socket_, 1);
        thread_ = std::thread([this] { serveOne(); });
    }
    ~RawListener() {
        waitUntilServed();
        ::close(socket_);
    }
    void waitUntilServed() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/post"; }
    // Valid after waitUntilServed().
    const std::string& head() const { return head_; }
    std::size_t bodyLength() const { return bodyLength_; }

  private:
    void serveOne() {
        const int connection = ::accept(socket_, nullptr, nullptr);
        std::string received;
        char buffer[65536];
        std::size_t end = std::string::npos;
        std::size_t contentLength = 0;
        for (;;) {
            const ssize_t count = ::read(connection, buffer, sizeof(buffer));
            if (count <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(count));
            if (end == std::string::npos &&
                (end = received.find("\r\n\r\n")) != std::string::npos) {
                const auto at = received.find("Content-Length: ");
                contentLength = at < end ? std::stoul(received.substr(at + 16)) : 0;
            }
            if (end != std::string::npos && received.size() >= end + 4 + contentLength) {
                break;
            }
        }
        head_ = received.substr(0, end);
        bodyLength_ = received.size() - std::min(received.size(), end + 4);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::write(connection, reply.data(), reply.size());
        ::close(connection);
    }

    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
    std::size_t bodyLength_ = 0;
};

std::vector<std::string> headerLines(const std::string& head) {
    std::vector<std::string> lines;
    std::size_t start = head.find("\r\n") + 2;
    while (start < head.size()) {
        const auto end = std::min(head.find("\r\n", start), head.size());
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(HTTPServiceTest, SetHeaderReplacesInPlaceAndAppendsAnotherLetterCase) {
    HTTPService service;
    service.setHeader("A", "1").setHeader("Content-Type", "text/xml").setHeader("B", "2");
    service.setHeader("Content-Type", "application/octet-stream").setHeader("content-type", "x");

    const http::HeaderList expected = {{"A", "1"},
                                       {"Content-Type", "application/octet-stream"},
                                       {"B", "2"},
                                       {"content-type", "x"}};
    EXPECT_EQ(service.headers(), expected);
}

TEST(HTTPServiceTest, PostCarriesExactlyTheHeaderListInListOrder) {
    RawListener listener;
    HTTPService service;
    service.setHeader("UEM-Authorization", "hmacsha512-corvane-v1 sig;info")
        .setHeader("Content-Sha2", "abc")
        .setHeader("Empty", "")
        .setHeader("ClientDate", "Tue, 08 Oct 2024 14:05:09 GMT");
    // Large enough that libcurl would ask for "100-continue" on its own.
    const std::string body(2 * 1024 * 1024, 'x');

    Outcome<Result<std::string>> outcome;
    service.post(urlOf(listener.url()), body,
                 [&](Result<std::string> result) { outcome.set(std::move(result)); });
    const auto result = outcome.get();
    listener.waitUntilServed();

    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_EQ(result.value(), "ok");
    EXPECT_TRUE(listener.head().starts_with("POST /post HTTP/1.1\r\n"));
    std::vector<std::string> listed;
    for (const auto& line : headerLines(listener.head())) {
        if (!line.starts_with("Host:") && !line.starts_with("Content-Length:")) {
            listed.push_back(line);
        }
    }
    const std::vector<std::string> expected = {
        "UEM-Authorization: hmacsha512-corvane-v1 sig;info", "Content-Sha2: abc",
        "Empty:", "ClientDate: Tue, 08 Oct 2024 14:05:09 GMT"};
    EXPECT_EQ(listed, expected) << listener.head();
    EXPECT_EQ(listener.bodyLength(), body.size());
}

TEST(HTTPServiceTest, PostOutcomesFollowTheReply) {
    LoopbackServer server([](httplib::Server& routes) {
        routes.Post("/ok", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<Response>done</Response>", "text/xml");
        });
        routes.Post("/binary", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string("\xff\xfe\x00\x01", 4), "application/octet-stream");
        });
        routes.Post("/error", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;
            response.set_content("<Error><AdminPassword>hunter2</AdminPassword>broken</Error>",
                                 "text/xml");
        });
    });
    const struct {
        const char* path;
        std::optional<std::string> text;  // none: the failure
        const char* logged;
    } cases[] = {
        {"/ok", "<Response>done</Response>", nullptr},
        {"/binary", "", nullptr},
        {"/error", std::nullopt,
         "error=Optional(\"HTTP status 500\") status=500 "
         "body=<Error><AdminPassword>****</AdminPassword>broken</Error>"},
    };
    for (const auto& testCase : cases) {
        auto log = testing::RecordingLogWriter::install();
        HTTPService service;
        Outcome<std::pair<Result<std::string>, std::thread::id>> outcome;
        service.post(urlOf(server.url(testCase.path)), std::string("<Request/>"),
                     [&](Result<std::string> result) {
                         outcome.set({std::move(result), std::this_thread::get_id()});
                     });
        const auto [result, thread] = outcome.get();
        log->uninstall();

        EXPECT_NE(thread, std::this_thread::get_id()) << testCase.path;
        if (testCase.text) {
            ASSERT_TRUE(result.ok()) << testCase.path;
            EXPECT_EQ(result.value(), *testCase.text) << testCase.path;
        } else {
            ASSERT_FALSE(result.ok()) << testCase.path;
            EXPECT_EQ(result.error().domain, "Sending request had an error");
            EXPECT_EQ(result.error().code, 0);
            EXPECT_TRUE(log->has(LogLevel::ERROR, testCase.logged)) << testCase.path;
            EXPECT_FALSE(log->contains("hunter2"));
        }
    }
}

TEST(HTTPServiceTest, PostFailsWhenTheServerNeverAnswers) {
    ManualClock clock;
    Gate answer;
    LoopbackServer server([&](httplib::Server& routes) {
        routes.Post("/silent", [&](const httplib::Request&, httplib::Response& response) {
            answer.wait();
            response.set_content("late", "text/plain");
        });
    });
    HTTPService service(http::Session::make({.clock = &clock, .idleTimeout = 60s}));

    Outcome<Result<std::string>> outcome;
    service.post(urlOf(server.url("/silent")), std::string("<Request/>"),
                 [&](Result<std::string> result) { outcome.set(std::move(result)); });
    const auto deadline = std::chrono::steady_clock::now() + testing::kRealTimeLimit;
    while (!outcome.waitFor(5ms) && std::chrono::steady_clock::now() < deadline) {
        clock.advance(60s);
    }
    const auto result = outcome.get();
    answer.open();

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, "Sending request had an error");
    EXPECT_EQ(result.error().description, http::kTimedOutDescription);
}

TEST(HTTPServiceTest, TextBodyThatIsNotUtf8FailsBeforePostReturns) {
    auto log = testing::RecordingLogWriter::install();
    HTTPService service;
    std::optional<Result<std::string>> result;
    service.post(urlOf("http://127.0.0.1:9/never"), std::string("<Request>\xc3\x28</Request>"),
                 [&](Result<std::string> outcome) { result = std::move(outcome); });
    log->uninstall();

    ASSERT_TRUE(result);
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().domain, "Invalid body");
    EXPECT_TRUE(log->has(LogLevel::ERROR, "Invalid body"));
}

TEST(HTTPServiceTest, ContentLengthParsesSignedDecimalsOnly) {
    const struct {
        const char* text;
        std::optional<std::int64_t> size;
    } cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"42 ", std::nullopt},
        {" 42", std::nullopt},
        {"4.2", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-4", std::nullopt},
        {"0x2A", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(HTTPService::parseContentLength(testCase.text), testCase.size) << testCase.text;
    }
}

TEST(HTTPServiceTest, ContentLengthOfALiveHeadReply) {
    LoopbackServer server([](httplib::Server& routes) {
        routes.Get("/file", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(42, 'x'), "application/octet-stream");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content(std::string(42, 'x'), "text/plain");
        });
    });
    auto log = testing::RecordingLogWriter::install();
    HTTPService service;
    Outcome<std::optional<std::int64_t>> found;
    service.contentLength(urlOf(server.url("/file")),
                          [&](std::optional<std::int64_t> size) { found.set(size); });
    Outcome<std::optional<std::int64_t>> missing;
    service.contentLength(urlOf(server.url("/missing")),
                          [&](std::optional<std::int64_t> size) { missing.set(size); });

    EXPECT_EQ(found.get(), 42);
    EXPECT_EQ(missing.get(), std::nullopt);
    log->uninstall();
    EXPECT_TRUE(log->has(LogLevel::INFO, "Checking content length for " + server.url("/file")));
    EXPECT_TRUE(log->has(LogLevel::INFO, "head request for: " + server.url("/file")));
    EXPECT_TRUE(log->has(LogLevel::INFO, "file size == 42"));
}

TEST(HTTPServiceTest, DownloadsCompleteIndependentlyIntoFreshFiles) {
    Gate releaseFirst;
    LoopbackServer server([&](httplib::Server& routes) {
        routes.Get("/first", [&](const httplib::Request&, httplib::Response& response) {
            releaseFirst.wait();
            response.set_content("first", "application/octet-stream");
        });
        routes.Get("/second", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("second", "application/octet-stream");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
    });
    HTTPService service;
    struct Downloaded {
        http::DownloadResult result;
        std::string content;
    };
    const auto download = [&](const std::string& path, Outcome<Downloaded>& outcome) {
        service.download(
            urlOf(server.url(path)),
            [&outcome](http::DownloadResult result) {
                std::string content;
                if (result.location) {
                    std::ifstream in(*result.location);
                    content.assign(std::istreambuf_iterator<char>(in), {});
                }
                outcome.set({std::move(result), std::move(content)});
            },
            1.0);
    };
    Outcome<Downloaded> first;
    Outcome<Downloaded> second;
    Outcome<Downloaded> missing;
    download("/first", first);
    download("/second", second);
    download("/missing", missing);

    // The second completes while the first is still held by the server.
    const Downloaded secondDone = second.get();
    EXPECT_FALSE(first.waitFor(0ms));
    releaseFirst.open();
    const Downloaded firstDone = first.get();

    EXPECT_EQ(secondDone.content, "second");
    EXPECT_EQ(firstDone.content, "first");
    ASSERT_TRUE(firstDone.result.location && secondDone.result.location);
    EXPECT_NE(*firstDone.result.location, *secondDone.result.location);
    EXPECT_FALSE(firstDone.result.error);
    const Downloaded missingDone = missing.get();
    ASSERT_TRUE(missingDone.result.error);
    EXPECT_EQ(missingDone.result.error->description, "HTTP status 404");
    EXPECT_FALSE(missingDone.result.location);
    ASSERT_TRUE(missingDone.result.response);
    EXPECT_EQ(missingDone.result.response->statusCode, 404);
}

TEST(HTTPServiceTest, PostJSONDeclaresJson) {
    std::string contentType;
    std::string body;
    LoopbackServer server([&](httplib::Server& routes) {
        routes.Post("/vornservice",
                    [&](const httplib::Request& request, httplib::Response& response) {
                        contentType = request.get_header_value("Content-Type");
                        body = request.body;
                        response.set_content("{}", "application/json");
                    });
    });
    HttpUtils utils(urlOf(server.url("/vornservice")));
    Outcome<http::DataResult> outcome;
    utils.postJSON(R"({"MsgType":"BatteryInfo"})",
                   [&](http::DataResult result) { outcome.set(std::move(result)); });
    const auto result = outcome.get();

    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.data, "{}");
    EXPECT_EQ(contentType, "application/json");
    EXPECT_EQ(body, R"({"MsgType":"BatteryInfo"})");
}

}  // namespace
}  // namespace corvane
