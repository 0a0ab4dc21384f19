#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace corvane::testing {

// A fresh temporary folder that serves as CORVANE_ROOT for the lifetime of the object. On
// destruction the previous value is restored, every process that still runs a program from the
// folder or names a path in it is killed, and the folder is removed.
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
    const pid_t owner_ = ::getpid();
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace corvane::testing
