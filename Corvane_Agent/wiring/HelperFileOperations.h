#pragma once

#include <string>

#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/shell/ShellServices.h"

namespace corvane {

// ManagedFileOperations through CustomFileManager and the helper tool.
class HelperFileOperations : public ManagedFileOperations {
  public:
    explicit HelperFileOperations(HelperProxySource& helper) : helper_(helper) {}
    void deleteFilesInDirectory(const std::string& path) override;
    void removePolicyBanner() override;

  private:
    HelperProxySource& helper_;
};

}  // namespace corvane
