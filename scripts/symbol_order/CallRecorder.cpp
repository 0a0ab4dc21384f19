// Built into the agent's program only by -DCORVANE_RECORD_CALLS=ON (scripts/symbol_order.sh):
// every function compiled with -finstrument-functions reports its entry here, and each of the
// program's own functions is written, at its first call, to "$CORVANE_CALL_RECORD.<pid>" as its
// offset in the program. The agent ends without running exit handlers, so the record is written as
// it grows. The linker places the recorded functions first and together, so the pages an agent
// runs are few and not spread over the whole program.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#define NOT_RECORDED __attribute__((no_instrument_function))

namespace {

// Far more than the program's functions: the table never fills, and its probes stay short.
constexpr std::size_t kSlots = std::size_t{1} << 20;

// Zero-initialised, so calls made before any constructor has run are recorded too.
std::atomic<std::uintptr_t> seen[kSlots];

// Whether `function` is seen for the first time in this process.
NOT_RECORDED bool firstCall(std::uintptr_t function) {
    for (std::size_t at = (function * 0x9E3779B97F4A7C15ull) >> 44;; at = (at + 1) & (kSlots - 1)) {
        std::uintptr_t held = seen[at].load(std::memory_order_relaxed);
        if (held == 0) {
            if (seen[at].compare_exchange_strong(held, function)) {
                return true;
            }
            // Another thread took the slot first; `held` is now its function.
        }
        if (held == function) {
            return false;
        }
    }
}

NOT_RECORDED void record(std::uintptr_t function) {
    static std::mutex writing;
    static int record = -1;
    static std::uintptr_t programBase = 0;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(function), &info) == 0) {
        return;
    }
    const std::lock_guard lock(writing);
    if (record < 0) {
        Dl_info self{};
        const char* path = std::getenv("CORVANE_CALL_RECORD");
        if (path == nullptr || dladdr(reinterpret_cast<void*>(&record), &self) == 0) {
            return;
        }
        char name[4096];
        std::snprintf(name, sizeof name, "%s.%d", path, static_cast<int>(getpid()));
        record = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        programBase = reinterpret_cast<std::uintptr_t>(self.dli_fbase);
        if (record < 0) {
            return;
        }
    }
    if (reinterpret_cast<std::uintptr_t>(info.dli_fbase) != programBase) {
        return;
    }
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%zx\n", function - programBase);
    if (length > 0) {
        [[maybe_unused]] const auto written = write(record, line, static_cast<std::size_t>(length));
    }
}

}  // namespace

extern "C" {

NOT_RECORDED void __cyg_profile_func_enter(void* function, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(function);
    if (firstCall(address)) {
        record(address);
    }
}

NOT_RECORDED void __cyg_profile_func_exit(void*, void*) {}
}
