#pragma once

#include <memory>

#include "platform/directory/Directory.h"
#include "platform/directory/DirectoryTool.h"
#include "platform/directory/UserDatabase.h"

// The local directory on Linux: standard attributes come from the user database (read anew for
// every query, never written here); native attributes (also when a query matches on one),
// credentials, password checks and changes and attribute writes go to DirectoryTool (the
// attribute store, the shadow file, chpasswd). Opening the local node always succeeds.
//
// Thread-safety: any member from any thread; nodes and records are used by one caller at a time.
namespace corvane::directory {

class UserDatabaseDirectory : public Directory {
  public:
    // `runner` must outlive the directory and what it hands out.
    UserDatabaseDirectory(UserDatabaseSources sources, process::ProcessRunner& runner,
                          Clock::Duration toolTimeout);

    DirectoryResult<std::shared_ptr<Node>> openLocalNode(Session session) override;

  private:
    const UserDatabaseSources sources_;
    const std::shared_ptr<const DirectoryTool> tool_;
};

}  // namespace corvane::directory
