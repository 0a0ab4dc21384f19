#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/http/HttpSession.h"
#include "platform/url/Url.h"

// The agent's plain HTTP work: a POST with a header list of its own, a HEAD that reads a file's
// size, and downloads. No retries; a reply whose status is not 2xx is a failure.
//
// One object serves one request: its header list is filled before the request starts and is not
// locked. Completions run on the session's callback queue, never on the caller's thread; only the
// "Invalid body" failure completes inside `post`.
namespace corvane {

class HTTPService {
  public:
    // Failure domains of `post` (code 0).
    static constexpr const char* kInvalidBodyDomain = "Invalid body";
    static constexpr const char* kSendingFailedDomain = "Sending request had an error";

    using PostCompletion = std::function<void(Result<std::string>)>;

    // On the shared session.
    HTTPService();
    // POST and HEAD on `session`; each download on a new session configured like it.
    explicit HTTPService(std::shared_ptr<http::Session> session);

    // Replaces the value of the first header whose key is exactly `key` (letter case counts), in
    // its place; otherwise appends the header.
    HTTPService& setHeader(const std::string& key, const std::string& value);
    const http::HeaderList& headers() const { return headers_; }

    // A text body must be UTF-8; it is sent as it is. Success carries the reply's text, the
    // empty text when the reply is not UTF-8. No reply, a transport error or a status that is
    // not 2xx fail with kSendingFailedDomain; the error and the reply's status and body go to
    // the log (secrets hidden).
    void post(const Url& url, const std::string& body, PostCompletion completion);

    void head(const Url& url, std::function<void(http::DataResult)> completion);
    // The "Content-Length" of a 2xx HEAD reply, read by parseContentLength; nothing otherwise.
    void contentLength(const Url& url, std::function<void(std::optional<std::int64_t>)> completion);
    // A GET on a session of its own (responsive data); `priority` (0 to 1) is recorded.
    void download(const Url& url, std::function<void(http::DownloadResult)> completion,
                  double priority);

    // An optional "+" or "-" and one or more decimal digits, nothing else, within 64 bits.
    static std::optional<std::int64_t> parseContentLength(std::string_view text);

  private:
    void postBytes(const Url& url, std::string body, PostCompletion completion);

    std::shared_ptr<http::Session> session_;
    http::HeaderList headers_;
};

// Posts JSON bodies to one address on the shared session (or the one given).
class HttpUtils {
  public:
    explicit HttpUtils(Url uRL, std::shared_ptr<http::Session> session = http::Session::shared());

    const Url& uRL() const { return uRL_; }

    // A POST with "Content-Type: application/json"; a status that is not 2xx comes with an error.
    void postJSON(std::string body, std::function<void(http::DataResult)> completion);

  private:
    const Url uRL_;
    const std::shared_ptr<http::Session> session_;
};

}  // namespace corvane
