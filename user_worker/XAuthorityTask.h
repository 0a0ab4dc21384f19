#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace corvane::user_worker {

// "x-authority": the request is the path of a session's X authority file, as its environment
// names it; the reply is the file's bytes, read as the user. Only a regular file the user may
// read, not through a link, of at most kXAuthorityMaxBytes is read; anything else fails with its
// cause. The open never waits (O_NONBLOCK): a FIFO is refused.
Result<std::string> readXAuthority(std::string_view request);

}  // namespace corvane::user_worker
