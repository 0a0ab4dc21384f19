#pragma once

#include <chrono>
#include <functional>

#include "Corvane_Agent/login_plugin/LoginPluginNeighbours.h"
#include "platform/authdb/AuthorizationDB.h"
#include "shared/HelperProxy.h"

// The profile file and the login window's rights written by the privileged helper tool, which
// alone writes into their folders: root-owned, 0644, replaced in one step.
//
// Thread-safety: any member from any thread. The writes block its caller until the helper
// replies or limits::kProfileWriteTimeout passes; never call it on a helper reply's own connection.
namespace corvane::login {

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

// `fileName` (one path component of the profile folder, or the rights folder followed by one)
// placed with `content` through the helper; the path, or the error.
Result<std::string> placeLoginFileThroughHelper(HelperProxySource& helper,
                                                const std::string& fileName,
                                                const std::string& content);

class HelperRightFileWriter : public authdb::RightFileWriter {
  public:
    explicit HelperRightFileWriter(std::function<HelperProxySource&()> helper)
        : helper_(std::move(helper)) {}

    Result<std::monostate> writeRightFile(const std::string& rightName,
                                          const std::string& xml) override;

  private:
    const std::function<HelperProxySource&()> helper_;
};

}  // namespace corvane::login
