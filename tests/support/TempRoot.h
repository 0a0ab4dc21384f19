#pragma once

#include <filesystem>
#include <string>

namespace corvane::testing {

// A fresh temporary folder that serves as CORVANE_ROOT for the lifetime of the object; the previous
// value is restored and the folder removed on destruction.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return root_; }
    // root + "/Library/Application Support/CorvaneVornMac", not created.
    std::filesystem::path dataFolder() const;
    // Writes `content` to root + relative path, creating the folders above it.
    void writeFile(const std::filesystem::path& relative, const std::string& content) const;

  private:
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace corvane::testing
