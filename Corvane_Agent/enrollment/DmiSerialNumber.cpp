#include "Corvane_Agent/enrollment/DmiSerialNumber.h"

#include <fstream>
#include <iterator>

namespace corvane {

namespace {

std::string trimmedContent(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string dmiProductName(const std::filesystem::path& sysfsRoot) {
    return trimmedContent(sysfsRoot / "class/dmi/id/product_name");
}

DmiSerialNumber::DmiSerialNumber(std::filesystem::path sysfsRoot,
                                 std::filesystem::path machineIdFile)
    : sysfsRoot_(std::move(sysfsRoot)), machineIdFile_(std::move(machineIdFile)) {}

std::string DmiSerialNumber::getSerialNumber() const {
    if (auto serial = trimmedContent(sysfsRoot_ / "class/dmi/id/product_serial"); !serial.empty()) {
        return serial;
    }
    return trimmedContent(machineIdFile_);
}

}  // namespace corvane
