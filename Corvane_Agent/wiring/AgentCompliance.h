#pragma once

#include "platform/dispatch/Clock.h"

// The agent's compliance helper: its collectors ask the machine's own system profiler, its
// reports go through the device service with the stored device ID, its status keys live in the
// standard preferences and the boot time is the kernel's. Call before the first
// ComplienceJobNHelper::shared().
namespace corvane::wiring {

void installComplianceHelper(Clock& clock);

}  // namespace corvane::wiring
