#pragma once

#include <string>

#include "Corvane_Agent/server/KeychainItems.h"

// A keychain without HMAC keys, so that the benchmarks' requests go out plain.
namespace corvane::bench {

class NoHmacKeychain : public KeychainItems {
  public:
    void storeString(const std::string&, const std::string&, const std::string&, bool,
                     BoolCompletion completion) override {
        completion(true);
    }
    void readString(const std::string&, const std::string&, bool,
                    StringCompletion completion) override {
        completion(std::string());
    }
    void removeString(const std::string&, const std::string&, bool,
                      BoolCompletion completion) override {
        completion(true);
    }
    void readBool(const std::string&, const std::string&, bool,
                  BoolCompletion completion) override {
        completion(false);
    }
};

}  // namespace corvane::bench
