#include "Corvane_Agent/jobs/JobAckTransport.h"

#include "Corvane_Agent/server/MDMService.h"

namespace corvane {

void MDMServiceAckTransport::post(const std::string& endPoint, const std::string& body,
                                  const std::string& sourceFunction, Completion completion) {
    service_.post(endPoint, body, sourceFunction,
                  [completion = std::move(completion)](Result<std::string> reply) {
                      if (!reply.ok() && reply.error().domain == MDMService::kEmptyResponseDomain) {
                          completion(std::string());
                          return;
                      }
                      completion(std::move(reply));
                  });
}

}  // namespace corvane
