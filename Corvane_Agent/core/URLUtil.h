#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/Url.h"

// Builds file and download addresses from one of three fixed bases plus path components.
// A plain value made for one base and used at once; safe to use from any thread.
namespace corvane {

// The data folder's maintenance-script folder, as the scripts and their messages name it.
inline constexpr std::string_view kLaunchHdFolder =
    "/Library/Application Support/CorvaneVornMac/components/launchhd";

class URLUtil {
  public:
    enum class predefined {
        launchhd,     // the data folder's maintenance-script folder, under the root folder
        velm,         // the configured download host (no scheme) + "/products/corvane/macos"
        custom_file,  // the file address of the first component passed to generate()
    };

    explicit URLUtil(predefined type) : type_(type) {}

    // The base followed by every component as a path component, in order; a component holding
    // "/" adds several levels, and no components give the base itself. For custom_file the first
    // component is the base: an absolute one resolves under the root folder, a relative one
    // against the working directory. None when the base cannot be formed, or for custom_file
    // without components (logged).
    std::optional<Url> generate(const std::vector<std::string>& components) const;

    // The base of this object's case; only custom_file uses `path`.
    std::optional<Url> baseURL(std::string_view path) const;

  private:
    predefined type_;
};

}  // namespace corvane
