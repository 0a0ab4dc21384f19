#pragma once

#include <pugixml.hpp>

// Starts a stored job. The job queue hands over the parsed document; the dispatcher reads the job
// ID and the job queue ID from it and reports the job's end through JobAckHandler.
namespace corvane {

class JobDispatcher {
  public:
    virtual ~JobDispatcher() = default;
    // Called on the job-manager queue; the queue takes the next job only after it returns.
    virtual void processStaticJob(const pugi::xml_document& document) = 0;
};

// Runs a job that has no job ID and no job queue ID at once and answers it with one "DynamicJob"
// message; nothing is stored.
class DynamicJobDispatcher {
  public:
    virtual ~DynamicJobDispatcher() = default;
    virtual void processDynamicJob(const pugi::xml_document& document) = 0;
};

}  // namespace corvane
