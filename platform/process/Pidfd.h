#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace corvane::process::detail {

// glibc 2.36 declares the pidfd calls without C linkage in C++: the system calls are made
// directly.
inline int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

inline int signalPidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace corvane::process::detail
