#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/base/Result.h"

// Giving the system back the memory of a start that is over.
namespace corvane::process {

struct ReleasedPages {
    // The read-only file mappings advised.
    std::size_t mappings = 0;
    // What of them was resident before, in bytes.
    std::size_t residentBytes = 0;
};

// Asks the kernel to drop this process's resident pages of its read-only file mappings
// (the code and constant data of its program and libraries, mapped data files) that no other
// process maps. A page dropped is read again from its file at its next use, so what the process
// still uses comes back and what only its start used stays out. Nothing is lost: those pages hold
// only what their files hold. Writable mappings, mappings holding copied (anonymous) pages and
// pages shared with other processes are left as they are; a page the kernel declines to drop (a
// file this process may not write, a kernel before 5.4) stays resident, and that is not an error.
// `smapsFile` is this process's mapping list ("/proc/self/smaps"); an error when it cannot be read.
Result<ReleasedPages> releaseReadOnlyFilePages(
    const std::filesystem::path& smapsFile = "/proc/self/smaps");

}  // namespace corvane::process
