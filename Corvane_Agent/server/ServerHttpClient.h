#pragma once

#include <memory>

#include "Corvane_Agent/core/CoreHttpClient.h"
#include "platform/http/HttpSession.h"

// The core's downloads and JSON reports over the agent's HTTP transport. Time-outs are the
// session's: a transfer that stays silent for its idle time-out fails.
namespace corvane {

// Thread-safe; keeps no state beyond its session. Completions run on the session's callback
// queue (downloads: on the queue of the download's own session).
class ServerHttpClient : public CoreHttpClient {
  public:
    // JSON posts on `session`; each download on a new session configured like it.
    explicit ServerHttpClient(std::shared_ptr<http::Session> session = http::Session::shared());

    void download(const Url& url, std::function<void(HttpDownloadReply)> completion) override;
    void postJSON(const Url& url, std::string body,
                  std::function<void(HttpPostReply)> completion) override;

  private:
    const std::shared_ptr<http::Session> session_;
};

}  // namespace corvane
