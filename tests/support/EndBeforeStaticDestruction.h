#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace corvane::testing {

// For a test program whose services keep threads that run until the process ends and use the
// process's static objects (the log's cipher, the shared queues): once every result is printed,
// the run ends with its result, before those objects are destroyed under the threads. Call once,
// at namespace scope, as `const bool x = endBeforeStaticDestruction();`.
inline bool endBeforeStaticDestruction() {
    class EndBeforeStaticDestruction : public ::testing::EmptyTestEventListener {
      public:
        void OnTestProgramEnd(const ::testing::UnitTest& run) override {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(run.Passed() ? 0 : 1);
        }
    };
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // Listeners hear the end in the reverse order of their adding: the printer must come after.
    auto* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new EndBeforeStaticDestruction);
    if (printer != nullptr) {
        listeners.Append(printer);
    }
    return true;
}

}  // namespace corvane::testing
