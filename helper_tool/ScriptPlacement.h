#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.h"

// Writes a script that root is about to run into the maintenance-script folder, and the profile
// that the login-window plug-in (root) trusts into its folder, so that the agent never writes a
// file that root executes or trusts; and puts the agent's downloads in place. The name and the text
// come from an admitted caller, but the name originates with the server: it is taken only as one
// path component. The text is never logged.
namespace corvane::helper {

// Failure domain of placeScript; the description says what failed and why.
inline constexpr const char* kPlacementErrorDomain = "ScriptPlacement";

// Creates `fileName` in helper_protocol::kScriptFolderPath (resolved under the root folder) with
// `content`, owned by root and mode 0700, and returns its path. Missing folders are made 0755; the
// script folder itself is made root's and 0755 when it is not. Whatever lies at the name (a
// planted file or link) is removed first and the file is created exclusively without following
// links, so nothing but this text can end up at the path; a folder there is refused. A file left
// half written by a failure is removed.
Result<std::string> placeScript(const std::string& fileName, std::string_view content);

// Replaces `fileName` in helper_protocol::kLoginProfileFolderPath with `content`, owned by root
// and mode 0644, and returns its path. The folder is made (0755) or secured as for placeScript.
// The bytes go to a fresh file under a temporary name, created exclusively without following
// links and synced, which is then renamed over the name: a reader sees the old file or the new
// one, never part of one, and a link planted at the name is replaced, not followed.
// A `fileName` of helper_protocol::kAuthRightsFolderPath followed by one path component names a
// file of the authorization rights folder instead, written the same way.
Result<std::string> placeLoginProfile(const std::string& fileName, std::string_view content);

// Moves the file at `source` (the caller's own download) to `destination`, both absolute, owned by
// root and mode 0644, and returns the destination. The destination's folder is reached by
// openFolderByWalk: a link on its path that another user could have made refuses the placement.
// Owner and mode are set on the open file before it gets its name, and the name is taken only when
// nothing lies there: a file or link planted at it is refused, never replaced or followed, so a
// folder that other users may write cannot turn the placement onto another file. Across volumes the
// bytes are copied to a fresh file beside the name, made final there and renamed in the same way;
// the source is then removed.
Result<std::string> placeFile(const std::string& source, const std::string& destination);

}  // namespace corvane::helper
