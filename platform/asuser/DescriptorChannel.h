#pragma once

#include "platform/base/OwnedDescriptor.h"
#include "platform/base/Result.h"

// One descriptor at a time over a local socket (SCM_RIGHTS), between the agent and a task of the
// worker program.
namespace corvane::asuser {

// The descriptor of a task's channel inside the worker.
inline constexpr int kTaskChannel = 3;

// False when it could not be sent (errno says why).
bool sendDescriptor(int channel, int descriptor);
// The one descriptor waiting on the channel, close-on-exec; -1 held when none is waiting (the
// call does not wait). More than one descriptor, a message whose control data was cut short, or a
// second message is refused (EPROTO): every descriptor received is closed then.
Result<OwnedDescriptor> receiveDescriptor(int channel);

}  // namespace corvane::asuser
