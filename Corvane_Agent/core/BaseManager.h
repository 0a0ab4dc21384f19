#pragma once

namespace corvane {

// The common base of the manager classes.
class BaseManager {
  public:
    virtual ~BaseManager() = default;

    bool sample = false;
};

}  // namespace corvane
