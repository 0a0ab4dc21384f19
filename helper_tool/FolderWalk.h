#pragma once

#include <filesystem>

#include "platform/base/Result.h"

// Opens a folder that root is about to write into on someone's word, so that no other user can
// turn the write elsewhere: the path is walked from "/" one component at a time, each opened
// relative to the last without following a link. A link on the way is followed only when root
// owns it and it lies in a folder that root alone may write (a merged /usr's "/bin", for one):
// nobody else can have made or changed it. Any other link, or a component that is no folder,
// ends the walk. What is written through the descriptor lands in the folder that was walked,
// even if its path is changed afterwards.
namespace corvane::helper {

// The open folder (a descriptor the caller closes), or an error whose description names the
// component that ended the walk.
Result<int> openFolderByWalk(const std::filesystem::path& folder);

}  // namespace corvane::helper
