#pragma once

#include <optional>
#include <string>
#include <string_view>

// The uninstaller password as it is kept: a salted PBKDF2-HMAC-SHA256 hash text under "Password"
// in the agent's preferences, which every user can read, so that they never hold the password
// itself. The settings job, the push dispatch and the uninstaller write and check it through these
// two functions only. Stateless; safe from any thread.
namespace corvane::uninstaller_password {

inline constexpr const char* kScheme = "pbkdf2-sha256";
inline constexpr int kIterations = 600000;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kKeyBytes = 32;

// "pbkdf2-sha256$<iterations>$<Base64 salt>$<Base64 key>" with a fresh random salt; none when the
// random generator or the derivation fails.
std::optional<std::string> hashText(std::string_view password);

// Whether `password` derives the key of `stored`; false for a text of any other form.
bool matches(std::string_view password, std::string_view stored);

}  // namespace corvane::uninstaller_password
