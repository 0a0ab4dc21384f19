#include "Corvane_Agent/accounts/ServiceAccountKeychain.h"

namespace corvane {

namespace {

class HelperKeychain : public ServiceAccountKeychain {
  public:
    explicit HelperKeychain(HelperProxySource& helper) : helper_(helper) {}

    void readString(const std::string& name, KeychainUtil::StringCompletion completion) override {
        KeychainUtil::readString(kServiceAccountKeychainGroup, name, true, std::move(completion),
                                 helper_);
    }
    void storeString(const std::string& name, const std::string& value,
                     KeychainUtil::BoolCompletion completion) override {
        KeychainUtil::storeString(kServiceAccountKeychainGroup, name, value, true,
                                  std::move(completion), helper_);
    }
    void removeString(const std::string& name, KeychainUtil::BoolCompletion completion) override {
        KeychainUtil::removeString(kServiceAccountKeychainGroup, name, true, std::move(completion),
                                   helper_);
    }

  private:
    HelperProxySource& helper_;
};

}  // namespace

std::shared_ptr<ServiceAccountKeychain> ServiceAccountKeychain::throughHelper(
    HelperProxySource& helper) {
    return std::make_shared<HelperKeychain>(helper);
}

}  // namespace corvane
