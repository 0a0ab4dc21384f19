#pragma once

#include <chrono>
#include <functional>

#include "Corvane_Agent/login_plugin/LoginPluginNeighbours.h"
#include "shared/HelperProxy.h"

// The profile file written by the privileged helper tool, which alone writes into the profile
// folder: root-owned, 0644, replaced in one step.
//
// Thread-safety: any member from any thread. writeProfile blocks its caller until the helper
// replies or kProfileWriteTimeout passes; never call it on a helper reply's own connection.
namespace corvane::login {

inline constexpr std::chrono::seconds kProfileWriteTimeout{60};

class HelperProfileFileWriter : public ProfileFileWriter {
  public:
    // `helper` is asked at each write, so a replaced source is followed.
    explicit HelperProfileFileWriter(std::function<HelperProxySource&()> helper)
        : helper_(std::move(helper)) {}

    Result<bool> prepareFolder() override;
    Result<std::string> writeProfile(const std::vector<unsigned char>& bytes) override;

  private:
    const std::function<HelperProxySource&()> helper_;
};

}  // namespace corvane::login
