#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/OwnedDescriptor.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/http/HttpLimits.h"

// HTTP(S) transfers over libcurl, shaped like URL-loading sessions: a session runs its transfers
// on a worker thread of its own, reuses connections between them and delivers every completion
// on its serial callback queue, never on the caller's thread and never inside the call. A session
// has at most `maxConnectionsPerHost` transfers to one host in flight; the rest wait their turn.
//
// TLS peers are always verified (against the system's trust store or the configured CA file).
// Redirects are followed for http and https only. Nothing is added to a request that its caller
// did not ask for: no "Expect: 100-continue", no form "Content-Type", no "Accept".
namespace corvane::http {

// Domain of this layer's errors (code 0); the description says what failed.
inline constexpr const char* kErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kTimedOutDescription = "The request timed out.";
// Domain of the error of an upload whose file cannot be opened or read (code 0).
inline constexpr const char* kUploadFileErrorDomain = "NSCocoaErrorDomain";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";  // "GET", "HEAD" or "POST"; upload tasks send "PUT" or "POST"
    std::string url{};
    // Sent in this order. An empty value is sent as an empty header, not dropped.
    HeaderList headers{};
    std::string body{};  // sent with POST only
    // The caller's task priority, from 0 to 1: recorded, it does not change the transfer.
    double priority = 0.5;
};

struct Response {
    long statusCode = 0;
    std::string url{};     // after redirects
    HeaderList headers{};  // of the final response, in the order received

    // The first header of that name, compared without regard to letter case.
    std::optional<std::string> value(std::string_view name) const;
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

// What a data task delivers. A reply whose status is not 2xx comes with its data and response
// and an error that names the status.
struct DataResult {
    std::optional<std::string> data;
    std::optional<Response> response;
    std::optional<Error> error;
};

// What a download task delivers. `location` is a file this session created for the transfer
// (O_EXCL|O_NOFOLLOW, mode 0600) in its temporary folder; it exists only while the completion
// runs, so the completion moves it or opens it before returning. It is absent with an error.
struct DownloadResult {
    std::optional<std::filesystem::path> location;
    std::optional<Response> response;
    std::optional<Error> error;
};

// Recorded with the session; it does not change how transfers are made.
enum class NetworkServiceType { standard = 0, responsiveData = 6 };

struct SessionConfiguration {
    // Measures the idle time-out; nullptr for Clock::system(). Must outlive the session's tasks.
    Clock* clock = nullptr;
    Clock::Duration idleTimeout = http_limits::kIdleTimeout;
    // At least 1.
    std::size_t maxConnectionsPerHost = http_limits::kMaxConnectionsPerHost;
    // Trust anchors in PEM; none for the system's store.
    std::optional<std::filesystem::path> caFile{};
    // Where downloads are written; empty for the system's temporary folder.
    std::filesystem::path temporaryFolder{};
    NetworkServiceType serviceType = NetworkServiceType::standard;
    // Names the worker thread and the callback queue.
    std::string label = "session";
};

// Thread-safe: tasks may be started from any thread at once. Dropping the last reference lets
// the tasks in flight finish (their completions still run) and then ends the worker.
class Session {
  public:
    // The process-wide session for ordinary requests, with the default configuration; never
    // destroyed before the process ends.
    static std::shared_ptr<Session> shared();
    static std::shared_ptr<Session> make(SessionConfiguration configuration);

    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const SessionConfiguration& configuration() const { return configuration_; }

    void dataTask(Request request, std::function<void(DataResult)> completion);
    void downloadTask(Request request, std::function<void(DownloadResult)> completion);
    // A PUT of `file`'s bytes with the request's headers, or a POST when the request's method is
    // "POST"; any other method and the request's body are not used. The file is opened when the
    // transfer starts and read as it is sent, its size taken then. A file that cannot be opened
    // or read fails with kUploadFileErrorDomain.
    void uploadTask(Request request, std::filesystem::path file,
                    std::function<void(DataResult)> completion);
    // The same for a file already open for reading, read through that descriptor alone (from its
    // start, whatever its position) and closed when the transfer ends; `name` stands for it in
    // errors.
    void uploadTask(Request request, OwnedDescriptor file, std::string name,
                    std::function<void(DataResult)> completion);

    class Engine;

  private:
    Session(SessionConfiguration configuration, std::shared_ptr<Engine> engine);

    const SessionConfiguration configuration_;
    const std::shared_ptr<Engine> engine_;
};

// True when libcurl's URL parser reads `text` as an absolute http or https address with a host.
bool isAbsoluteHttpUrl(std::string_view text);

}  // namespace corvane::http
