#pragma once

#include "platform/base/OwnedDescriptor.h"

// One descriptor at a time over a local socket (SCM_RIGHTS), between the agent and a task of the
// worker program.
namespace corvane::asuser {

// The descriptor of a task's channel inside the worker.
inline constexpr int kTaskChannel = 3;

// False when it could not be sent (errno says why).
bool sendDescriptor(int channel, int descriptor);
// The next descriptor waiting on the channel, close-on-exec; -1 held when none is waiting (the
// call does not wait).
OwnedDescriptor receiveDescriptor(int channel);

}  // namespace corvane::asuser
