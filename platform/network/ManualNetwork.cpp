#include <algorithm>
#include <cstring>

#include "platform/network/NetworkInterfaces.h"

namespace corvane::network {

bool Path::usesInterfaceType(InterfaceType type) const {
    return std::find(usedTypes.begin(), usedTypes.end(), type) != usedTypes.end();
}

Path ManualNetwork::currentPath() {
    std::lock_guard lock(mutex_);
    return path_;
}

Result<std::vector<AddressEntry>> ManualNetwork::addressList() {
    std::lock_guard lock(mutex_);
    if (addressErrno_ != 0) {
        return Error{"NSPOSIXErrorDomain", addressErrno_, std::strerror(addressErrno_)};
    }
    return addresses_;
}

void ManualNetwork::setPath(Path path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

void ManualNetwork::setAddresses(std::vector<AddressEntry> addresses) {
    std::lock_guard lock(mutex_);
    addresses_ = std::move(addresses);
}

void ManualNetwork::failAddressList(int errnoValue) {
    std::lock_guard lock(mutex_);
    addressErrno_ = errnoValue;
}

}  // namespace corvane::network
