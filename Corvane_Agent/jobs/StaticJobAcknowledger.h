#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

// How the dispatchers end a static job. The agent's implementation goes through JobAckHandler;
// tests record the calls.
//
// Implementations are thread-safe; completions may run on any thread.
namespace corvane {

class CoreDataHelper;
class JobAckHandler;

class StaticJobAcknowledger {
  public:
    using Parameters = std::map<std::string, std::string>;
    virtual ~StaticJobAcknowledger() = default;

    // Deletes the job's row and queues the acknowledgement (retried until delivered).
    virtual void scheduleJobAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                               bool success,
                                               const std::optional<std::string>& ackMsg,
                                               const Parameters& optionalParamDictonary) = 0;
    // Posts the acknowledgement once, at once; leaves the job table alone.
    virtual void sendCompeteAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                               bool success,
                                               const std::optional<std::string>& ackMsg,
                                               const Parameters& optionalParamDictonary) = 0;
    // Deletes the job's row, if any, then lets the job queue take the next job.
    virtual void removeJobRow(const std::string& rowId, const std::string& jobId) = 0;
    // Whether the job still has its row: false once it was acknowledged or timed out.
    virtual void hasJobRow(const std::string& rowId, const std::string& jobId,
                           std::function<void(bool)> completion) = 0;
};

// Over JobAckHandler and the job table. `kickJobManager` runs after a row was removed.
class JobAckHandlerAcknowledger : public StaticJobAcknowledger {
  public:
    JobAckHandlerAcknowledger(JobAckHandler& handler, CoreDataHelper& database,
                              std::function<void()> kickJobManager);

    void scheduleJobAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::optional<std::string>& ackMsg,
                                       const Parameters& optionalParamDictonary) override;
    void sendCompeteAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::optional<std::string>& ackMsg,
                                       const Parameters& optionalParamDictonary) override;
    void removeJobRow(const std::string& rowId, const std::string& jobId) override;
    void hasJobRow(const std::string& rowId, const std::string& jobId,
                   std::function<void(bool)> completion) override;

  private:
    JobAckHandler& handler_;
    CoreDataHelper& database_;
    const std::function<void()> kickJobManager_;
};

}  // namespace corvane
