#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Corvane_Agent/helper_client/HelperClientLimits.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/url/Url.h"
#include "shared/HelperProxy.h"

// The agent's one road to root rights: the privileged helper tool, installed when it is missing
// and reached on a fresh connection for every call.
namespace corvane {

// What an install copies, and the digest that admits the program.
struct HelperInstallSource {
    std::filesystem::path helperProgram;
    std::filesystem::path helperInfoPlist;
    // The agent's own Info property list (HelperClientLimits.h), naming the helper's SHA-256.
    std::filesystem::path agentInfoPlist;

    // The three files beside the running program: the helper program under the helper's label,
    // its Info property list, and kAgentInfoPlistName.
    static HelperInstallSource besideExecutable();
};

// One connection to the helper, for one message. Thread-safe.
class HelperConnection {
  public:
    virtual ~HelperConnection() = default;
    // The proxy for the connection's one message, or nullptr when the connection could not be
    // made. `errorHandler` receives each error the connection reports: before this returns when
    // it could not be made, later on the connection's thread when it fails during the call.
    virtual std::shared_ptr<HelperProtocol> remoteObjectProxyWithErrorHandler(
        std::function<void(const Error&)> errorHandler) = 0;
};

// Installs the helper when its program or its launchd property list is missing (only their
// existence counts) and connects to it anew for every call. A connection that cannot be made or
// is dropped writes one line to standard output: "Unable to connect to Helper although it is
// installed", or "Helper is not installed" when the program was missing as the connection was
// made.
//
// Thread-safety: every member may be called from any thread. Installs are serialised in the
// process, the existence test included, so two calls at once install once.
class HelperRemote : public HelperProxySource {
  public:
    using StandardOutput = std::function<void(const std::string& line)>;
    static void writeToStandardOutput(const std::string& line);

    // `clock` times the calls and must outlive them.
    HelperRemote(Clock& clock, HelperInstallSource source,
                 StandardOutput standardOutput = &HelperRemote::writeToStandardOutput);

    // Built on first use with the system clock and the files beside the running program, unless
    // setShared() came first.
    static HelperRemote& shared();
    // Replaces what shared() returns; the previous instance stays alive.
    static void setShared(std::shared_ptr<HelperRemote> remote);

    Result<std::shared_ptr<HelperProtocol>> getRemote() override;
    // Installs when needed, then createConnection().
    Result<std::shared_ptr<HelperConnection>> getConnection();
    // Connects now; a failure is reported through the connection's proxy.
    std::shared_ptr<HelperConnection> createConnection();
    // Installs the helper and starts it through platform/launchd; the error is a
    // RuvuvuzuError helperInstallation.
    Result<std::monostate> installHelper();

  private:
    Result<std::monostate> installLocked();

    Clock& clock_;
    const HelperInstallSource source_;
    const StandardOutput standardOutput_;
};

}  // namespace corvane
