#include <utility>

#include "Corvane_Agent/core/Utility.h"

namespace corvane {

Utility::Utility(std::string envProgram) : envProgram_(std::move(envProgram)) {}

void Utility::setNeighbours(UtilityNeighbours neighbours) {
    std::lock_guard lock(neighboursMutex_);
    if (neighbours.clock == nullptr) {
        neighbours.clock = &Clock::system();
    }
    neighbours_ = std::move(neighbours);
}

UtilityNeighbours Utility::neighbours() const {
    std::lock_guard lock(neighboursMutex_);
    return neighbours_;
}

}  // namespace corvane
