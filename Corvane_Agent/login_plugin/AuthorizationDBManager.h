#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/authdb/AuthorizationDB.h"
#include "platform/defaults/PlistValue.h"

// The login window's right "system.login.console" and its ordered list of mechanisms, read and
// written whole. Each change reads the right afresh and writes the whole definition back, so a
// change another process made between the read and the write is lost; nothing here retries.
//
// Thread-safety: as the database layer: any member from any thread, no state of its own.
namespace corvane::login {

inline constexpr const char* kConsoleRightName = "system.login.console";

class AuthorizationDBManager {
  public:
    explicit AuthorizationDBManager(std::shared_ptr<authdb::AuthorizationDB> database)
        : database_(std::move(database)) {}

    // The right's definition; none (logged) when it cannot be read.
    std::optional<PlistDictionary> rightsInfo() const;
    // The mechanisms; empty (logged) when the right, its list or a text of it is missing.
    std::vector<std::string> consoleRights() const;
    // Whether a reference to write the database can be had.
    bool getAuth() const;
    // Sets the mechanisms, keeping every other key of the definition as read.
    bool setConsoleRights(const std::vector<std::string>& rights);
    // Replaces the first `oldMechanism` by `newMechanism`; false without a write when it is
    // missing.
    bool replaceMechanism(const std::string& oldMechanism, const std::string& newMechanism);

  private:
    const std::shared_ptr<authdb::AuthorizationDB> database_;
};

}  // namespace corvane::login
