#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/CoreHttpClient.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/Eventually.h"

// Fakes of the shared utility object's neighbours, and waiting for completions that arrive on
// other threads.
namespace corvane::testing {

inline std::string fileContent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline mode_t fileMode(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Collects the values a completion receives; waits (in real time, on a condition) for them.
template <typename Value>
class Collector {
  public:
    std::function<void(Value)> completion() {
        return [state = state_](Value value) {
            std::lock_guard lock(state->mutex);
            state->values.push_back(std::move(value));
            state->changed.notify_all();
        };
    }
    // The first value, once there is one; none after `limit`.
    std::optional<Value> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        if (!waitFor(1, limit)) {
            return std::nullopt;
        }
        std::lock_guard lock(state_->mutex);
        return state_->values.front();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit,
                                        [&] { return state_->values.size() >= count; });
    }
    std::vector<Value> values() const {
        std::lock_guard lock(state_->mutex);
        return state_->values;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Value> values;  // guarded by mutex
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

using MessageCollector = Collector<std::optional<std::string>>;

// The message the completion received; "(no completion)" when none came in time.
inline std::optional<std::string> messageOf(MessageCollector& done) {
    const auto message = done.wait();
    EXPECT_TRUE(message.has_value()) << "no completion";
    return message ? *message : std::optional<std::string>("(no completion)");
}

// Serves canned replies by address; unknown addresses get a 404. Completions run on a queue of
// their own, never inside the call.
class FakeHttp : public CoreHttpClient {
  public:
    struct Canned {
        long status = 200;
        std::string body;
        std::optional<Error> error;  // a transport failure: nothing is delivered
    };
    struct Post {
        std::string url;
        std::string body;
    };

    // Returns once every completion handed out so far has finished, so that nothing of a test
    // runs on after it.
    void drain() {
        queue_->sync([] {});
    }

    void serve(const std::string& url, Canned reply) {
        std::lock_guard lock(mutex_);
        replies_[url] = std::move(reply);
    }
    std::vector<std::string> downloads() const {
        std::lock_guard lock(mutex_);
        return downloads_;
    }
    std::vector<Post> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }

    void download(const Url& url, std::function<void(HttpDownloadReply)> completion) override {
        const Canned canned = record(url.absoluteString(), nullptr);
        queue_->async([canned, completion = std::move(completion), folder = folder_] {
            HttpDownloadReply reply;
            reply.statusCode = canned.error ? 0 : canned.status;
            if (canned.error) {
                reply.error = canned.error;
            } else if (canned.status < 200 || canned.status > 299) {
                reply.error =
                    Error{"NSURLErrorDomain", 0,
                          "The server replied with status " + std::to_string(canned.status)};
            } else {
                std::string path = (folder / "download-XXXXXX").string();
                const int fd = ::mkstemp(path.data());
                ::close(fd);
                std::ofstream(path, std::ios::binary | std::ios::trunc) << canned.body;
                reply.location = path;
                completion(std::move(reply));
                std::filesystem::remove(path);
                return;
            }
            completion(std::move(reply));
        });
    }

    void postJSON(const Url& url, std::string body,
                  std::function<void(HttpPostReply)> completion) override {
        const Canned canned = record(url.absoluteString(), &body);
        queue_->async([canned, completion = std::move(completion)] {
            HttpPostReply reply;
            if (canned.error) {
                reply.error = canned.error;
            } else {
                reply.statusCode = canned.status;
                reply.body = canned.body;
                if (canned.status < 200 || canned.status > 299) {
                    reply.error =
                        Error{"NSURLErrorDomain", 0,
                              "The server replied with status " + std::to_string(canned.status)};
                }
            }
            completion(std::move(reply));
        });
    }

  private:
    Canned record(const std::string& url, const std::string* body) {
        std::lock_guard lock(mutex_);
        if (body != nullptr) {
            posts_.push_back(Post{url, *body});
        } else {
            downloads_.push_back(url);
        }
        const auto found = replies_.find(url);
        return found == replies_.end() ? Canned{404, "<html>Not Found</html>", std::nullopt}
                                       : found->second;
    }

    mutable std::mutex mutex_;
    std::map<std::string, Canned> replies_;  // guarded by mutex_
    std::vector<std::string> downloads_;     // guarded by mutex_
    std::vector<Post> posts_;                // guarded by mutex_
    const std::filesystem::path folder_ = std::filesystem::temp_directory_path();
    const std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.fake-http");
};

class FakeJobAcks : public JobAcknowledger {
  public:
    struct Ack {
        std::string kind;  // "send", "device", "vornservice"
        std::string rowId;
        std::string jobId;
        bool success = false;
        std::optional<std::string> message;
        std::map<std::string, std::string> parameters;
        std::string msgType;
    };

    void sendCompeteAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::string& ackMsg,
                                       const std::map<std::string, std::string>& parameters,
                                       const std::optional<std::string>&) override {
        add(Ack{"send", rowId, jobId, success, ackMsg, parameters, {}});
    }
    void scheduleJobAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::optional<std::string>& ackMsg,
                                       const std::map<std::string, std::string>& parameters,
                                       const std::optional<std::string>&,
                                       std::function<void(bool)> completion) override {
        add(Ack{"device", rowId, jobId, success, ackMsg, parameters, {}});
        completion(true);
    }
    void scheduleJobAckToVornservice(const std::string& rowId, const std::string& jobId,
                                     bool success, const std::optional<std::string>& ackMsg,
                                     const std::string& msgType,
                                     std::function<void(bool)> completion) override {
        add(Ack{"vornservice", rowId, jobId, success, ackMsg, {}, msgType});
        completion(true);
    }

    Collector<Ack> acks;
    // Every step of the neighbours, in order, shared with the other fakes of a test.
    std::shared_ptr<Collector<std::string>> steps = std::make_shared<Collector<std::string>>();

  private:
    void add(Ack ack) {
        steps->completion()("ack:" + ack.kind);
        acks.completion()(std::move(ack));
    }
};

class FakeAgentUpdateJobRemover : public AgentUpdateJobRemover {
  public:
    explicit FakeAgentUpdateJobRemover(std::shared_ptr<Collector<std::string>> steps)
        : steps_(std::move(steps)) {}
    void removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl(
        std::function<void(bool)> completion) override {
        steps_->completion()("remove-row");
        if (onRemove) {
            onRemove();
        }
        completion(true);
    }
    // Runs as the row is removed.
    std::function<void()> onRemove;

  private:
    std::shared_ptr<Collector<std::string>> steps_;
};

class FakeRunScripts : public RunScriptStarter {
  public:
    struct Run {
        std::string filepath;
        std::optional<std::string> remotePolling;
        std::string rowId;
        std::string jobId;
    };
    void multilineRunScriptUsingAsyncCommand(const std::string& filepath,
                                             const std::optional<std::string>& remotePolling,
                                             const std::string& rowId,
                                             const std::string& jobId) override {
        runs.completion()(Run{filepath, remotePolling, rowId, jobId});
    }
    Collector<Run> runs;
};

class FakeHomebrew : public HomebrewTokenFinder {
  public:
    bool found = false;
    std::string token;
    void getTokenFromAppName(const std::string&,
                             std::function<void(bool, std::string)> completion) override {
        completion(found, token);
    }
};

class FakeEnrollmentType : public EnrollmentTypeSource {
  public:
    std::optional<int> type;
    std::optional<int> enrollmentType() const override { return type; }
};

}  // namespace corvane::testing
