#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDispatcher.h"
#include "platform/dispatch/DispatchQueue.h"

// Fakes of the fetch loop's neighbours: a scripted device service and a recording dynamic-job
// dispatcher.
namespace corvane::testing {

// Answers GetNextJob posts from a script (an empty reply once it is used up) and JobProgressAck
// posts through `progressReply` (an empty reply by default). Answers come from the global queue,
// as replies come from the HTTP session's threads, unless that kind of post is held; held posts
// wait for a release. Counts the receipt confirmations outstanding at each post.
class ScriptedJobService : public JobAckTransport {
  public:
    struct Post {
        std::string subMsgType;
        std::string jobId;
        std::string body;
    };

    void post(const std::string&, const std::string& body, const std::string&,
              Completion completion) override {
        pugi::xml_document document;
        document.load_string(body.c_str());
        const pugi::xml_node request = document.child("Request");
        Post post{request.child("SubMsgType").text().as_string(),
                  request.child("JobID").text().as_string(), body};
        std::unique_lock lock(mutex_);
        posts_.push_back(post);
        Result<std::string> reply{std::string()};
        bool hold = false;
        if (post.subMsgType == "GetNextJob") {
            if (!fetchReplies_.empty()) {
                reply = fetchReplies_.front();
                fetchReplies_.pop_front();
            }
            hold = holdFetches_;
        } else {
            maxOutstanding_ = std::max(maxOutstanding_, ++outstanding_);
            if (progressReply_) {
                reply = progressReply_(post.jobId);
            }
            hold = holdProgress_;
        }
        if (hold) {
            held_.push_back(Held{post.subMsgType, std::move(completion), std::move(reply)});
            return;
        }
        lock.unlock();
        answer(Held{post.subMsgType, std::move(completion), std::move(reply)}, true);
    }

    void scriptFetches(std::vector<Result<std::string>> replies) {
        std::lock_guard lock(mutex_);
        fetchReplies_.assign(replies.begin(), replies.end());
    }
    void scriptReplies(const std::vector<std::string>& replies) {
        scriptFetches(std::vector<Result<std::string>>(replies.begin(), replies.end()));
    }
    void setProgressReply(std::function<Result<std::string>(const std::string& jobId)> reply) {
        std::lock_guard lock(mutex_);
        progressReply_ = std::move(reply);
    }
    void holdFetches(bool on) {
        std::lock_guard lock(mutex_);
        holdFetches_ = on;
    }
    void holdProgress(bool on) {
        std::lock_guard lock(mutex_);
        holdProgress_ = on;
    }
    // Answers every held post on this thread, in an order shuffled by `random` when given.
    std::size_t releaseHeld(std::mt19937* random = nullptr) {
        std::vector<Held> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        if (random != nullptr) {
            std::shuffle(held.begin(), held.end(), *random);
        }
        for (auto& one : held) {
            answer(std::move(one), false);
        }
        return held.size();
    }
    std::size_t heldCount() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    std::vector<Post> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    std::size_t count(const std::string& subMsgType) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(posts_.begin(), posts_.end(),
                          [&](const Post& p) { return p.subMsgType == subMsgType; }));
    }
    std::size_t maxOutstanding() const {
        std::lock_guard lock(mutex_);
        return maxOutstanding_;
    }

  private:
    struct Held {
        std::string subMsgType;
        Completion completion;
        Result<std::string> reply;
    };

    void answer(Held held, bool onGlobalQueue) {
        if (held.subMsgType != "GetNextJob") {
            std::lock_guard lock(mutex_);
            --outstanding_;
        }
        if (!onGlobalQueue) {
            held.completion(std::move(held.reply));
            return;
        }
        DispatchQueue::global().async(
            [held = std::move(held)]() mutable { held.completion(std::move(held.reply)); });
    }

    mutable std::mutex mutex_;  // guards every field below
    std::vector<Post> posts_;
    std::deque<Result<std::string>> fetchReplies_;
    std::function<Result<std::string>(const std::string&)> progressReply_;
    std::vector<Held> held_;
    bool holdFetches_ = false;
    bool holdProgress_ = false;
    std::size_t outstanding_ = 0;
    std::size_t maxOutstanding_ = 0;
};

// Records the Response/JobName of every dynamic job ("" when missing); runs `onDispatch` first.
class RecordingDynamicDispatcher : public DynamicJobDispatcher {
  public:
    void processDynamicJob(const pugi::xml_document& document) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            names_.push_back(document.child("Response").child("JobName").text().as_string());
            hook = onDispatch;
        }
        if (hook) {
            hook();
        }
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::function<void()> onDispatch;  // set before the loop starts

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

}  // namespace corvane::testing
