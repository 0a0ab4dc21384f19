#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/HelperProtocol.h"
#include "shared/HelperProxy.h"

namespace corvane::testing {

// A test bed's helper, counting the calls whose reply has not come yet, so that a test ends
// only after the calls its runs started in the background have been answered.
class TrackingHelper : public HelperProxySource {
  public:
    explicit TrackingHelper(HelperProxySource& inner) : inner_(inner) {}

    Result<std::shared_ptr<HelperProtocol>> getRemote() override {
        auto remote = inner_.getRemote();
        if (!remote) {
            return remote;
        }
        return std::shared_ptr<HelperProtocol>(std::make_shared<Proxy>(remote.value(), inFlight_));
    }
    bool idle() const { return inFlight_->load() == 0; }

  private:
    class Proxy : public HelperProtocol {
      public:
        Proxy(std::shared_ptr<HelperProtocol> inner, std::shared_ptr<std::atomic<int>> inFlight)
            : inner_(std::move(inner)), inFlight_(std::move(inFlight)) {}
        void executeScriptAt(std::vector<std::string> arguments,
                             std::function<void(HelperScriptReply)> then,
                             HelperCallOptions options) override {
            inner_->executeScriptAt(std::move(arguments), counted(std::move(then)), options);
        }
        void executeAsyncCommandAt(std::vector<std::string> arguments, const Url& outputFilePath,
                                   std::function<void(HelperAsyncReply)> then,
                                   HelperCallOptions options) override {
            inner_->executeAsyncCommandAt(std::move(arguments), outputFilePath,
                                          counted(std::move(then)), options);
        }
        void placeScript(const std::string& fileName, const std::string& content,
                         std::function<void(HelperScriptReply)> then,
                         HelperCallOptions options) override {
            inner_->placeScript(fileName, content, counted(std::move(then)), options);
        }

      private:
        template <typename Reply>
        std::function<void(Reply)> counted(std::function<void(Reply)> then) {
            ++*inFlight_;
            return [then = std::move(then), inFlight = inFlight_](Reply reply) {
                then(std::move(reply));
                --*inFlight;
            };
        }
        const std::shared_ptr<HelperProtocol> inner_;
        const std::shared_ptr<std::atomic<int>> inFlight_;
    };

    HelperProxySource& inner_;
    const std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace corvane::testing
