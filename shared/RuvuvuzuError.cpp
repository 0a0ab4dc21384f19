#include "shared/RuvuvuzuError.h"

namespace corvane {

std::string RuvuvuzuError::errorDescription() const {
    switch (kind_) {
        case Kind::helperInstallation:
            return "Helper installation error. " + text_;
        case Kind::helperConnection:
            return "Helper connection error. " + text_;
        case Kind::invalidStringConversion:
            return "The output data is not convertible to a String (utf8)";
        case Kind::unknown:
            break;
    }
    return "Unknown Error";
}

Error RuvuvuzuError::toError() const {
    return Error{kDomain, static_cast<int>(kind_), errorDescription()};
}

}  // namespace corvane
