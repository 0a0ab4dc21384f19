#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/Result.h"
#include "platform/defaults/PlistValue.h"

// Stands for the authorization database: each right is an XML property list holding the right's
// definition dictionary, at root + "/var/db/auth/" + the right's name + ".plist". A read takes the
// whole file; a write replaces the whole file in one step (temporary file, sync, rename), so a
// killed process or a power loss leaves the old or the new definition, never a mix.
//
// The files are root's and the login window trusts them, so the layer never writes them itself:
// it hands the bytes to a RightFileWriter (in the agent, the privileged helper tool).
//
// Thread-safety: every member may be called from any thread. Two writers racing each other each
// replace the whole definition; the last one wins.
namespace corvane::authdb {

// The rights folder, resolved under the root folder.
inline constexpr const char* kRightsFolderPath = "/var/db/auth/";
inline constexpr std::string_view kAuthDBErrorDomain = "AuthorizationDB";

// The status codes the operations fail with.
enum class AuthStatus {
    invalidRight = 1,  // the right's name is not one path component
    rightNotFound,     // no such right, or its file is unreadable
    denied,            // AuthorizationCreate refused (only when a test asks for it)
    writeFailed,       // the writer failed
    injected,          // a failure a test asked for
};

// The right's file path: kRightsFolderPath + name + ".plist", under the root folder.
std::string rightFilePath(const std::string& rightName);
// kRightsFolderPath + name + ".plist", unresolved: the form the privileged writer is given.
std::string rightFixedPath(const std::string& rightName);

// Puts a right's new file in place.
class RightFileWriter {
  public:
    virtual ~RightFileWriter() = default;
    // Synchronous: returns once `xml` is the right's file or the write has failed.
    virtual Result<std::monostate> writeRightFile(const std::string& rightName,
                                                  const std::string& xml) = 0;
};

// Writes the file directly; for processes that are root themselves (and for tests).
class DirectRightFileWriter : public RightFileWriter {
  public:
    Result<std::monostate> writeRightFile(const std::string& rightName,
                                          const std::string& xml) override;
};

class AuthorizationDB {
  public:
    // Steps that a test can make fail.
    struct Failures {
        bool rightGet = false;
        bool create = false;
        bool rightSet = false;
    };

    explicit AuthorizationDB(std::shared_ptr<RightFileWriter> writer);

    // The right's definition as stored (a dictionary unless the file was damaged).
    Result<PlistValue> rightGet(const std::string& rightName) const;
    // An authorization reference with no rights: always granted here, since the writer enforces
    // who may write.
    Result<std::monostate> create() const;
    // Replaces the right's definition with `definition`.
    Result<std::monostate> rightSet(const std::string& rightName,
                                    const PlistDictionary& definition);

    // Test switches and the count of successful writes.
    void setFailures(Failures failures);
    int writeCount() const;

  private:
    const std::shared_ptr<RightFileWriter> writer_;
    mutable std::mutex mutex_;
    Failures failures_;   // guarded by mutex_
    int writeCount_ = 0;  // guarded by mutex_
};

}  // namespace corvane::authdb
