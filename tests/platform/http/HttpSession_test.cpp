#include "platform/http/HttpSession.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/http/LoopbackServer.h"

namespace corvane::http {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;

constexpr auto kRealTimeLimit = 10s;

// Receives one completion from the session's queue.
template <typename T>
class Outcome {
  public:
    // Notifies under the lock: the waiter may destroy this object as soon as it sees the value.
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        changed_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return value_.has_value(); });
    }
    T get() {
        EXPECT_TRUE(waitFor(kRealTimeLimit));
        std::lock_guard lock(mutex_);
        return value_.value_or(T{});
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;  // guarded by mutex_
};

std::filesystem::path freshFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "corvane-http-XXXXXX").string();
    return ::mkdtemp(folder.data());
}

TEST(HttpSessionTest, SilentServerTimesOutOnTheSessionClock) {
    ManualClock clock;
    Gate answer;
    LoopbackServer server([&](httplib::Server& routes) {
        routes.Get("/silent", [&](const httplib::Request&, httplib::Response& response) {
            answer.wait();
            response.set_content("late", "text/plain");
        });
    });
    const auto session = Session::make({.clock = &clock, .idleTimeout = 60s});

    Outcome<DataResult> outcome;
    session->dataTask({.method = "GET", .url = server.url("/silent")},
                      [&](DataResult result) { outcome.set(std::move(result)); });
    // The transfer may not have started when time first moves; each step is a full idle period.
    const auto deadline = std::chrono::steady_clock::now() + kRealTimeLimit;
    while (!outcome.waitFor(5ms) && std::chrono::steady_clock::now() < deadline) {
        clock.advance(60s);
    }
    const DataResult result = outcome.get();
    answer.open();

    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description, kTimedOutDescription);
    EXPECT_EQ(result.error->code, 0);
    EXPECT_FALSE(result.data);
}

TEST(HttpSessionTest, DownloadThatKeepsMovingOutlivesTheIdleTimeout) {
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable changed;
    int chunksAllowed = 0;  // guarded by mutex
    constexpr int kChunks = 4;
    constexpr std::size_t kChunkSize = 1024;
    LoopbackServer server([&](httplib::Server& routes) {
        routes.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
                    const int chunk = static_cast<int>(offset / kChunkSize);
                    {
                        std::unique_lock lock(mutex);
                        changed.wait(lock, [&] { return chunksAllowed > chunk; });
                    }
                    sink.write(std::string(kChunkSize, 'x').data(), kChunkSize);
                    if (chunk + 1 == kChunks) {
                        sink.done();
                    }
                    return true;
                });
        });
    });
    const auto folder = freshFolder();
    const auto session =
        Session::make({.clock = &clock, .idleTimeout = 60s, .temporaryFolder = folder});
    const auto downloaded = [&] {
        std::uintmax_t size = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            size += entry.file_size();
        }
        return size;
    };

    Outcome<DownloadResult> outcome;
    std::optional<std::string> content;
    session->downloadTask({.url = server.url("/slow")}, [&](DownloadResult result) {
        if (result.location) {
            std::ifstream in(*result.location);
            content.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        outcome.set(std::move(result));
    });
    // 40 s of silence between chunks, 160 s in all: never 60 s without a byte.
    for (int chunk = 1; chunk <= kChunks; ++chunk) {
        {
            std::lock_guard lock(mutex);
            chunksAllowed = chunk;
        }
        changed.notify_all();
        if (chunk == kChunks) {
            break;
        }
        const auto deadline = std::chrono::steady_clock::now() + kRealTimeLimit;
        while (downloaded() < chunk * kChunkSize && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        clock.advance(40s);
    }
    const DownloadResult result = outcome.get();

    EXPECT_FALSE(result.error) << result.error->description;
    ASSERT_TRUE(result.location);
    EXPECT_EQ(content, std::string(kChunks * kChunkSize, 'x'));
    // Removed once the completion has returned.
    const auto deadline = std::chrono::steady_clock::now() + kRealTimeLimit;
    while (std::filesystem::exists(*result.location) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(std::filesystem::exists(*result.location));
    std::filesystem::remove_all(folder);
}

TEST(HttpSessionTest, TlsPeerIsVerifiedAgainstTheConfiguredAuthority) {
    const auto folder = freshFolder();
    const auto certificate = folder / "cert.pem";
    const auto key = folder / "key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    testing::BasicLoopbackServer<httplib::SSLServer> server(
        [](httplib::SSLServer& routes) {
            routes.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
                response.set_content("hi", "text/plain");
            });
        },
        certificate.c_str(), key.c_str());

    const auto trusting = Session::make({.caFile = certificate});
    Outcome<DataResult> trusted;
    trusting->dataTask({.url = server.url("/hello", "https")},
                       [&](DataResult result) { trusted.set(std::move(result)); });
    const auto strict = Session::make({});
    Outcome<DataResult> untrusted;
    strict->dataTask({.url = server.url("/hello", "https")},
                     [&](DataResult result) { untrusted.set(std::move(result)); });

    const DataResult accepted = trusted.get();
    EXPECT_FALSE(accepted.error) << accepted.error->description;
    EXPECT_EQ(accepted.data, "hi");
    const DataResult refused = untrusted.get();
    ASSERT_TRUE(refused.error);
    EXPECT_FALSE(refused.response);
    std::filesystem::remove_all(folder);
}

TEST(HttpSessionTest, RedirectsAreFollowedForHttpAndHttpsOnly) {
    LoopbackServer server([](httplib::Server& routes) {
        routes.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hi", "text/plain");
        });
        routes.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/hostname");
        });
    });
    // The redirect to /hello needs the port, which exists only once the server runs.
    LoopbackServer redirector([&](httplib::Server& routes) {
        routes.Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(server.url("/hello"));
        });
    });
    const auto session = Session::make({});

    Outcome<DataResult> followed;
    session->dataTask({.url = redirector.url("/to-http")},
                      [&](DataResult result) { followed.set(std::move(result)); });
    Outcome<DataResult> refused;
    session->dataTask({.url = server.url("/to-file")},
                      [&](DataResult result) { refused.set(std::move(result)); });

    const DataResult http = followed.get();
    EXPECT_FALSE(http.error);
    EXPECT_EQ(http.data, "hi");
    ASSERT_TRUE(http.response);
    EXPECT_EQ(http.response->url, server.url("/hello"));
    EXPECT_TRUE(refused.get().error);
}

// Requests a server holds until the test lets them go, counted as they come and leave.
class HeldRequests {
  public:
    void hold() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        most_ = std::max(most_, arrived_ - left_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ > left_; });
        ++left_;
    }
    void release(int count) {
        std::lock_guard lock(mutex_);
        released_ += count;
        changed_.notify_all();
    }
    bool waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kRealTimeLimit, [&] { return arrived_ >= count; });
    }
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    int mostAtOnce() {
        std::lock_guard lock(mutex_);
        return most_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;   // guarded by mutex_
    int left_ = 0;      // guarded by mutex_
    int released_ = 0;  // guarded by mutex_
    int most_ = 0;      // guarded by mutex_
};

// Counts replies from the session's queue.
class Replies {
  public:
    std::function<void(DataResult)> completion() {
        return [this](DataResult result) {
            std::lock_guard lock(mutex_);
            ++(result.error ? failed_ : succeeded_);
            changed_.notify_all();
        };
    }
    // True when `count` have come, all of them successes.
    bool allSucceed(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kRealTimeLimit, [&] { return succeeded_ + failed_ >= count; });
        return succeeded_ == count && failed_ == 0;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int succeeded_ = 0;  // guarded by mutex_
    int failed_ = 0;     // guarded by mutex_
};

// Thousands of posts made at once must not open thousands of connections to one server: the rest
// wait in the session, while a request to another server goes straight out.
TEST(HttpSessionTest, TransfersToOneHostWaitForRoomWhileOtherHostsGoAhead) {
    constexpr std::size_t kLimit = 2;
    constexpr int kPosts = 8;
    HeldRequests held;
    LoopbackServer busy([&](httplib::Server& routes) {
        // Enough workers that every post could be inside at once if the session let it.
        routes.new_task_queue = [] { return new httplib::ThreadPool(kPosts * 2); };
        routes.Post("/ack", [&](const httplib::Request&, httplib::Response& response) {
            held.hold();
            response.status = 200;
        });
    });
    LoopbackServer other([](httplib::Server& routes) {
        routes.Get("/ping", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("pong", "text/plain");
        });
    });
    const auto session = Session::make({.maxConnectionsPerHost = kLimit});

    Replies acks;
    for (int i = 0; i < kPosts; ++i) {
        session->dataTask({.method = "POST", .url = busy.url("/ack"), .body = std::to_string(i)},
                          acks.completion());
    }
    // EXPECT, not ASSERT, throughout: the servers cannot stop while they hold a request.
    EXPECT_TRUE(held.waitForArrivals(kLimit));
    // Made after every post, it goes out and back while the busy server holds its two.
    Outcome<DataResult> ping;
    session->dataTask({.url = other.url("/ping")},
                      [&](DataResult result) { ping.set(std::move(result)); });
    EXPECT_EQ(ping.get().data, "pong");
    EXPECT_EQ(held.arrived(), static_cast<int>(kLimit));

    held.release(kPosts);
    EXPECT_TRUE(acks.allSucceed(kPosts));
    EXPECT_EQ(held.mostAtOnce(), static_cast<int>(kLimit));
}

// A transfer that waits for room is not silent: its idle time starts when it goes out.
TEST(HttpSessionTest, TimeWaitingForRoomDoesNotCountAsIdle) {
    ManualClock clock;
    HeldRequests held;
    LoopbackServer server([&](httplib::Server& routes) {
        routes.Post("/ack", [&](const httplib::Request&, httplib::Response& response) {
            held.hold();
            response.status = 200;
        });
    });
    const auto session =
        Session::make({.clock = &clock, .idleTimeout = 60s, .maxConnectionsPerHost = 1});

    Replies replies;
    for (int i = 0; i < 2; ++i) {
        session->dataTask({.method = "POST", .url = server.url("/ack")}, replies.completion());
    }
    EXPECT_TRUE(held.waitForArrivals(1));
    clock.advance(40s);
    held.release(1);
    EXPECT_TRUE(held.waitForArrivals(2));
    // 80 s after it was made, 40 s after it went out.
    clock.advance(40s);
    held.release(1);
    EXPECT_TRUE(replies.allSucceed(2));
}

// The file's bytes go out as the body of a PUT with the caller's headers and nothing added; a
// status that is not 2xx and a file that cannot be read each fail, told apart by the domain.
TEST(HttpSessionTest, UploadPutsTheFilesBytesWithItsHeadersOnly) {
    std::mutex mutex;
    std::vector<std::string> received;  // guarded by mutex
    LoopbackServer server([&](httplib::Server& routes) {
        const auto record = [&](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            received.push_back(request.method + " " + request.get_header_value("Content-Type") +
                               " expect=" + request.get_header_value("Expect") + " " +
                               request.body);
            response.status = request.path == "/refused" ? 403 : 200;
        };
        routes.Put("/upload", record);
        routes.Put("/refused", record);
    });
    const auto folder = freshFolder();
    std::string bytes = "PK";
    bytes.push_back('\0');
    bytes += std::string(200000, 'x');
    std::ofstream(folder / "archive.zip", std::ios::binary) << bytes;
    const auto session = Session::make({});
    const auto upload = [&](const std::string& path, const std::filesystem::path& file) {
        Outcome<DataResult> outcome;
        session->uploadTask({.method = "GET",
                             .url = server.url(path),
                             .headers = {{"Content-Type", "application/octet-stream"}},
                             .body = "ignored"},
                            file, [&](DataResult result) { outcome.set(std::move(result)); });
        return outcome.get();
    };

    const DataResult sent = upload("/upload", folder / "archive.zip");
    EXPECT_FALSE(sent.error);
    ASSERT_TRUE(sent.response);
    EXPECT_EQ(sent.response->statusCode, 200);
    const DataResult refused = upload("/refused", folder / "archive.zip");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, kErrorDomain);
    EXPECT_NE(refused.error->description.find("403"), std::string::npos);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0], "PUT application/octet-stream expect= " + bytes);
    }

    const DataResult missing = upload("/upload", folder / "missing.zip");
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->domain, kUploadFileErrorDomain);
    EXPECT_NE(missing.error->description.find("missing.zip"), std::string::npos);
    EXPECT_FALSE(missing.response);

    // A file handed over open is read through its descriptor from its start, wherever its shared
    // position stands, and the path it was opened by no longer counts.
    OwnedDescriptor handed(::open((folder / "archive.zip").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(handed.get(), 0);
    ASSERT_EQ(::lseek(handed.get(), 0, SEEK_END), static_cast<off_t>(bytes.size()));
    std::filesystem::remove(folder / "archive.zip");
    Outcome<DataResult> outcome;
    session->uploadTask({.method = "PUT",
                         .url = server.url("/upload"),
                         .headers = {{"Content-Type", "application/octet-stream"}},
                         .body = ""},
                        std::move(handed), "archive.zip",
                        [&](DataResult result) { outcome.set(std::move(result)); });
    EXPECT_FALSE(outcome.get().error);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(received.size(), 3u);
        EXPECT_EQ(received[2], "PUT application/octet-stream expect= " + bytes);
    }
    std::filesystem::remove_all(folder);
}

TEST(HttpSessionTest, AbsoluteHttpUrlsAsLibcurlReadsThem) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"https://srv.example/deviceservices.ashx", true},
        {"http://127.0.0.1:8080", true},
        {"https://srv.example//deviceservices.ashx", true},
        {"HTTPS://Srv.Example/a%20b", true},
        {"ftp://srv.example/file", false},
        {"file:///etc/passwd", false},
        {"srv.example/deviceservices.ashx", false},
        {"/deviceservices.ashx", false},
        {"https://", false},
        {"https://srv example/", false},
        {"", false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(isAbsoluteHttpUrl(testCase.text), testCase.valid) << testCase.text;
    }
}

}  // namespace
}  // namespace corvane::http
