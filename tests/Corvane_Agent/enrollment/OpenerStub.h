#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/FileReads.h"

namespace corvane::testing {

// A desktop opener that tells who ran it: "<folder>/bin/xdg-open" appends a line "uid=… gid=…
// groups=… pwd=…", its environment (sorted) and one line "argument=…" per argument to
// "<folder>/record/opened" and exits with the number in "<folder>/record/status" (0 without it).
// The folder is made passable by everyone and its "record" folder is `uid`'s, so that a child
// that dropped root to `uid` can run the stub and write there.
class OpenerStub {
  public:
    OpenerStub(std::filesystem::path folder, uid_t uid, gid_t gid) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_ / "bin");
        std::filesystem::create_directories(folder_ / "record");
        ::chmod(folder_.c_str(), 0755);
        ::chmod((folder_ / "bin").c_str(), 0755);
        [[maybe_unused]] const int owned = ::chown((folder_ / "record").c_str(), uid, gid);
        std::ofstream(folder_ / "bin/xdg-open")
            << "#!/bin/sh\nrecord=" << (folder_ / "record").string() << "\n"
            << "{ echo \"uid=$(id -u) gid=$(id -g) groups=$(id -G) pwd=$(pwd)\"\n"
               // Read by the shell's own builtins: while the shell forks a child it blocks
               // every signal for a moment, which a child reading the shell's status may see.
               "  while IFS= read -r line; do case \"$line\" in SigBlk:*) echo \"$line\";; "
               "esac; done < /proc/$$/status\n"
               "  env | sort\n"
               "  for a in \"$@\"; do echo \"argument=$a\"; done\n"
               "} >> \"$record/opened\"\n"
               "exit $(cat \"$record/status\" 2>/dev/null || echo 0)\n";
        ::chmod((folder_ / "bin/xdg-open").c_str(), 0755);
    }

    std::filesystem::path binFolder() const { return folder_ / "bin"; }
    // What the runs so far recorded; empty when the stub never ran.
    std::string opened() const { return readFile(folder_ / "record/opened"); }
    void forget() const { std::filesystem::remove(folder_ / "record/opened"); }
    void exitWith(const std::string& status) const {
        std::ofstream(folder_ / "record/status") << status;
    }

  private:
    std::filesystem::path folder_;
};

}  // namespace corvane::testing
