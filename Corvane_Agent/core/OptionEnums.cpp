#include "Corvane_Agent/core/OptionEnums.h"

#include <cstddef>

namespace corvane {

namespace {

constexpr std::array<std::string_view, 2> kEnrollmentPromptRaw = {"Manual", "QR"};
constexpr std::array<std::string_view, 3> kSetDeviceNameRaw = {"Manual", "MAC", "SerialNumber"};
constexpr std::array<std::string_view, 2> kConfigureDeviceNameRadioRaw = {"Manual", "System"};

template <typename Option, std::size_t N>
std::optional<Option> lookUp(const std::array<std::string_view, N>& raws, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (raws[i] == raw) {
            return static_cast<Option>(i);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(EnrollmentPromptOptions option) {
    return kEnrollmentPromptRaw.at(static_cast<std::size_t>(option));
}

std::string_view rawValue(SetDeviceNameOptions option) {
    return kSetDeviceNameRaw.at(static_cast<std::size_t>(option));
}

std::string_view rawValue(ConfigureDeviceNameRadioOptions option) {
    return kConfigureDeviceNameRadioRaw.at(static_cast<std::size_t>(option));
}

template <>
std::optional<EnrollmentPromptOptions> fromRawValue(std::string_view raw) {
    return lookUp<EnrollmentPromptOptions>(kEnrollmentPromptRaw, raw);
}

template <>
std::optional<SetDeviceNameOptions> fromRawValue(std::string_view raw) {
    return lookUp<SetDeviceNameOptions>(kSetDeviceNameRaw, raw);
}

template <>
std::optional<ConfigureDeviceNameRadioOptions> fromRawValue(std::string_view raw) {
    return lookUp<ConfigureDeviceNameRadioOptions>(kConfigureDeviceNameRadioRaw, raw);
}

std::string_view title(SetDeviceNameOptions option) {
    return kSetDeviceNameOptionTitles.at(static_cast<std::size_t>(option));
}

}  // namespace corvane
