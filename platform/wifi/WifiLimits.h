#pragma once

#include <chrono>

// Bounds of the Wi-Fi queries.
namespace corvane::wifi {

// How long one run of the network manager's command-line tool may take.
inline constexpr std::chrono::seconds kNetworkToolTimeout{10};

}  // namespace corvane::wifi
