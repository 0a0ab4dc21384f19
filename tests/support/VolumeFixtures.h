#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempRoot.h"

// A mount table and sysfs tree laid out under a test's root folder, and the answers of the
// disk-utility stub (tests/fixtures/bin/diskutil) with the record of its calls.
namespace corvane::testing {

// "/" and "/media/DATA" on an internal disk (8:1, 8:2 of sda), "/media/STICK" on a removable
// one (8:17 of sdb), "/proc" without a device, "/System/Volumes/Data" on an internal disk (8:33).
class VolumeFixture {
  public:
    explicit VolumeFixture(const TempRoot& root)
        : mountInfo_(root.path() / "fixture/mountinfo"), sysfsRoot_(root.path() / "fixture/sys") {
        addDisk("sda", false, {{"sda1", "8:1"}, {"sda2", "8:2"}});
        addDisk("sdb", true, {{"sdb1", "8:17"}, {"sdb2", "8:18"}});
        addDisk("sdc", false, {{"sdc1", "8:33"}});
        setTable({"21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw",
                  "30 21 8:17 / /media/STICK rw,nosuid shared:5 - vfat /dev/sdb1 rw",
                  "31 21 8:2 / /media/DATA rw - ext4 /dev/sda2 rw",
                  "22 21 0:20 / /proc rw,nosuid - proc proc rw",
                  "40 21 8:33 / /System/Volumes/Data rw - ext4 /dev/sdc1 rw"});
    }

    // Replaces the mount table.
    void setTable(const std::vector<std::string>& lines) const {
        std::filesystem::create_directories(mountInfo_.parent_path());
        std::ofstream out(mountInfo_, std::ios::trunc);
        for (const auto& line : lines) {
            out << line << "\n";
        }
    }

    const std::filesystem::path& mountInfo() const { return mountInfo_; }
    const std::filesystem::path& sysfsRoot() const { return sysfsRoot_; }

  private:
    struct Partition {
        std::string name;
        std::string number;
    };
    void addDisk(const std::string& disk, bool removable,
                 const std::vector<Partition>& partitions) const {
        const auto folder = sysfsRoot_ / "devices/pci0000:00/block" / disk;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "removable") << (removable ? "1\n" : "0\n");
        std::filesystem::create_directories(sysfsRoot_ / "dev/block");
        for (const auto& partition : partitions) {
            std::filesystem::create_directories(folder / partition.name);
            std::filesystem::create_symlink(
                std::filesystem::path("../../devices/pci0000:00/block") / disk / partition.name,
                sysfsRoot_ / "dev/block" / partition.number);
        }
    }

    std::filesystem::path mountInfo_;
    std::filesystem::path sysfsRoot_;
};

// The stub's answers and record, under "$CORVANE_ROOT/tmp/stubs". Puts `fixturesBin` first on
// PATH for its lifetime (or, with `onPath` false, a PATH without any disk utility).
class DiskutilStub {
  public:
    DiskutilStub(const TempRoot& root, const std::string& fixturesBin, bool onPath = true)
        : dir_(root.path() / "tmp/stubs") {
        std::filesystem::create_directories(dir_);
        const char* path = std::getenv("PATH");
        previousPath_ = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", (onPath ? fixturesBin + ":" + previousPath_ : "/usr/bin:/bin").c_str(), 1);
    }
    ~DiskutilStub() { ::setenv("PATH", previousPath_.c_str(), 1); }
    DiskutilStub(const DiskutilStub&) = delete;
    DiskutilStub& operator=(const DiskutilStub&) = delete;

    // The disk utility's property list for one volume.
    static std::string description(const std::string& busProtocol, bool ejectable,
                                   const std::string& deviceNode) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>BusProtocol</key><string>" +
               busProtocol + "</string><key>Ejectable</key>" +
               (ejectable ? "<true/>" : "<false/>") + "<key>DeviceNode</key><string>" + deviceNode +
               "</string></dict></plist>\n";
    }

    // `target` is the address, path or node the subcommand names; "" answers every one.
    void answer(const std::string& sub, const std::string& target, const std::string& output,
                int status = 0) const {
        write(sub, target, "out", output);
        write(sub, target, "status", std::to_string(status));
    }
    void hang(const std::string& sub, const std::string& target) const {
        write(sub, target, "hang", "");
    }

    // Every call's arguments, in the order the calls began.
    std::vector<std::vector<std::string>> calls() const {
        std::ifstream in(dir_ / "diskutil.args");
        std::vector<std::vector<std::string>> calls(1);
        std::string line;
        while (std::getline(in, line)) {
            if (line == "--") {
                calls.emplace_back();
            } else {
                calls.back().push_back(line);
            }
        }
        calls.pop_back();
        return calls;
    }
    std::size_t count(const std::vector<std::string>& arguments) const {
        std::size_t found = 0;
        for (const auto& call : calls()) {
            found += call == arguments ? 1 : 0;
        }
        return found;
    }
    bool any(const std::string& sub) const {
        for (const auto& call : calls()) {
            if (!call.empty() && call[0] == sub) {
                return true;
            }
        }
        return false;
    }

  private:
    void write(const std::string& sub, const std::string& target, const std::string& kind,
               const std::string& content) const {
        std::string key;
        for (const char c : target) {
            key += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        const std::string name = "diskutil." + sub + (key.empty() ? "" : "." + key) + "." + kind;
        std::ofstream(dir_ / name, std::ios::trunc) << content;
    }

    std::filesystem::path dir_;
    std::string previousPath_;
};

}  // namespace corvane::testing
