#pragma once

#include <string>

#include "platform/base/Result.h"

namespace corvane {

// The error of the privileged path, in the agent and in the helper tool. The tool raises only
// invalidStringConversion; the agent raises helperInstallation and helperConnection.
class RuvuvuzuError {
  public:
    enum class Kind { helperInstallation, helperConnection, invalidStringConversion, unknown };

    // The domain of an Error made from this type; its code is the Kind's position.
    static constexpr const char* kDomain = "RuvuvuzuError";

    static RuvuvuzuError helperInstallation(std::string text) {
        return RuvuvuzuError(Kind::helperInstallation, std::move(text));
    }
    static RuvuvuzuError helperConnection(std::string text) {
        return RuvuvuzuError(Kind::helperConnection, std::move(text));
    }
    static RuvuvuzuError invalidStringConversion() {
        return RuvuvuzuError(Kind::invalidStringConversion, {});
    }
    static RuvuvuzuError unknown() { return RuvuvuzuError(Kind::unknown, {}); }

    Kind kind() const { return kind_; }
    // The text of helperInstallation and helperConnection; empty for the others.
    const std::string& text() const { return text_; }
    std::string errorDescription() const;
    // As it crosses the helper's connection and reaches callers' completions.
    Error toError() const;

  private:
    RuvuvuzuError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace corvane
