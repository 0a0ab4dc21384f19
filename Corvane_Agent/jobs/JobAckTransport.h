#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/Result.h"

// How acknowledgements reach the server: one POST of a document to an endpoint of the server
// path. The agent's transport is the device-service client; tests use a fake.
namespace corvane {

class MDMService;

class JobAckTransport {
  public:
    // The reply text (possibly empty), or why there was no 2xx reply. Called exactly once, on any
    // thread.
    using Completion = std::function<void(Result<std::string>)>;

    virtual ~JobAckTransport() = default;

    // An XML document to "/deviceservices.ashx" or a JSON document to "/vornservice"; the body is
    // sent as it is. `sourceFunction` tags the log lines.
    virtual void post(const std::string& endPoint, const std::string& body,
                      const std::string& sourceFunction, Completion completion) = 0;
};

// Over MDMService::post. An empty reply counts as a reply. Thread-safe as MDMService is.
class MDMServiceAckTransport : public JobAckTransport {
  public:
    explicit MDMServiceAckTransport(MDMService& service) : service_(service) {}
    void post(const std::string& endPoint, const std::string& body,
              const std::string& sourceFunction, Completion completion) override;

  private:
    MDMService& service_;
};

}  // namespace corvane
