#pragma once

#include <filesystem>
#include <optional>

// The machine's internal battery as the kernel's power-supply class shows it under a sysfs root
// ("<root>/class/power_supply/<name>/..."). A supply of type "Battery" whose scope is absent or
// "System" is internal (a "Device" scope is a mouse or keyboard); the machine runs on mains when
// any "Mains" or "USB" supply is online. Supplies are read in name order, so "BAT0" comes before
// "BAT1". Reads files only; thread-safe.
namespace corvane::inventory {

struct InternalBattery {
    int percent = 0;
    bool acPowered = false;
};

// None when the folder cannot be read or holds no internal battery with a readable capacity.
std::optional<InternalBattery> readInternalBattery(const std::filesystem::path& sysfsRoot);

}  // namespace corvane::inventory
