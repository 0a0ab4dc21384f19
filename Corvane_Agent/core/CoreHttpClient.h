#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/url/Url.h"

// What the core's downloads and reports need of HTTP. The server layer implements it over its
// transport; tests substitute a fake. Every request is bounded by the transport's time-out.
namespace corvane {

struct HttpPostReply {
    std::optional<std::string> body;
    long statusCode = 0;  // 0 when no reply came
    // A transport failure, or a status that is not 2xx (the body is then kept for the log).
    std::optional<Error> error;
};

struct HttpDownloadReply {
    // The downloaded bytes in a file of the transport's; it exists only while the completion
    // runs. Absent with an error.
    std::optional<std::filesystem::path> location;
    long statusCode = 0;
    std::optional<Error> error;  // as for HttpPostReply
};

// Thread-safe. Completions run once each, on a thread of the implementation.
class CoreHttpClient {
  public:
    virtual ~CoreHttpClient() = default;
    // A GET whose body lands in a file.
    virtual void download(const Url& url, std::function<void(HttpDownloadReply)> completion) = 0;
    // A POST with "Content-Type: application/json".
    virtual void postJSON(const Url& url, std::string body,
                          std::function<void(HttpPostReply)> completion) = 0;
};

}  // namespace corvane
