#pragma once

#include <array>
#include <optional>
#include <string_view>

// The option vocabularies of the enrollment and device-name screens. Each case stands for its raw
// text: equality and hashing of the enum values are those of the texts, and a text that names no
// case gives nothing (the match is exact, letter case included).
namespace corvane {

enum class EnrollmentPromptOptions { Manual, QR };

enum class SetDeviceNameOptions { Manual, MAC, SerialNumber };

enum class ConfigureDeviceNameRadioOptions { Manual, System };

std::string_view rawValue(EnrollmentPromptOptions option);
std::string_view rawValue(SetDeviceNameOptions option);
std::string_view rawValue(ConfigureDeviceNameRadioOptions option);

// fromRawValue<EnrollmentPromptOptions>("QR") == EnrollmentPromptOptions::QR.
template <typename Option>
std::optional<Option> fromRawValue(std::string_view raw);

template <>
std::optional<EnrollmentPromptOptions> fromRawValue(std::string_view raw);
template <>
std::optional<SetDeviceNameOptions> fromRawValue(std::string_view raw);
template <>
std::optional<ConfigureDeviceNameRadioOptions> fromRawValue(std::string_view raw);

// What the device-name screens show for each choice, in case order.
inline constexpr std::array<std::string_view, 3> kSetDeviceNameOptionTitles = {
    "Enter Manually", "Use MAC Address", "Use Serial Number"};

std::string_view title(SetDeviceNameOptions option);

}  // namespace corvane
