#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/ProcessRunner.h"
#include "platform/volumes/MountTable.h"
#include "tests/support/TempRoot.h"

// A mount table, fstab, swap list and sysfs tree laid out under a test's root folder where the
// agent looks for them ("proc/self/mountinfo", "etc/fstab", "proc/swaps", "sys"), and a runner that
// records the udisks runs instead of making them.
namespace corvane::testing {

// "/" and "/media/DATA" on an internal SATA disk (8:1, 8:2 of sda), "/media/STICK" on a removable
// USB one (8:17 of sdb; 8:18 is its second partition), "/proc" without a device,
// "/System/Volumes/Data" on an internal disk (8:33 of sdc).
class VolumeFixture {
  public:
    static constexpr const char* kSataHost =
        "devices/pci0000:00/0000:00:17.0/ata1/host0/"
        "target0:0:0/0:0:0:0/block";
    static constexpr const char* kUsbHost =
        "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/"
        "host6/target6:0:0/6:0:0:0/block";

    explicit VolumeFixture(const TempRoot& root)
        : mountInfo_(root.path() / "proc/self/mountinfo"),
          sysfsRoot_(root.path() / "sys"),
          fstab_(root.path() / "etc/fstab"),
          swaps_(root.path() / "proc/swaps"),
          devRoot_(root.path() / "dev"),
          procRoot_(root.path() / "proc") {
        addDisk(kSataHost, "sda", false, {{"sda1", "8:1"}, {"sda2", "8:2"}});
        addDisk(kUsbHost, "sdb", true, {{"sdb1", "8:17"}, {"sdb2", "8:18"}});
        addDisk(kSataHost, "sdc", false, {{"sdc1", "8:33"}});
        setTable({"21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw",
                  "30 21 8:17 / /media/STICK rw,nosuid shared:5 - vfat /dev/sdb1 rw",
                  "31 21 8:2 / /media/DATA rw - ext4 /dev/sda2 rw",
                  "22 21 0:20 / /proc rw,nosuid - proc proc rw",
                  "40 21 8:33 / /System/Volumes/Data rw - ext4 /dev/sdc1 rw"});
    }

    // Replace the mount table, the fstab and the swap list (whose heading line is added).
    void setTable(const std::vector<std::string>& lines) const { writeLines(mountInfo_, lines); }
    void setFstab(const std::vector<std::string>& lines) const { writeLines(fstab_, lines); }
    void setSwaps(const std::vector<std::string>& lines) const {
        std::vector<std::string> withHeading = {"Filename Type Size Used Priority"};
        withHeading.insert(withHeading.end(), lines.begin(), lines.end());
        writeLines(swaps_, withHeading);
    }

    struct Partition {
        std::string name;
        std::string number;
    };
    // A disk with its partitions under `host` (a folder below the sysfs root).
    void addDisk(const std::string& host, const std::string& disk, bool removable,
                 const std::vector<Partition>& partitions) const {
        const auto folder = sysfsRoot_ / host / disk;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "removable") << (removable ? "1\n" : "0\n");
        std::filesystem::create_directories(sysfsRoot_ / "dev/block");
        int index = 0;
        for (const auto& partition : partitions) {
            std::filesystem::create_directories(folder / partition.name);
            std::ofstream(folder / partition.name / "partition") << ++index << "\n";
            std::filesystem::create_symlink(
                std::filesystem::path("../..") / host / disk / partition.name,
                sysfsRoot_ / "dev/block" / partition.number);
        }
    }

    // A device-mapper device `device` ("dm-0") numbered `number` over the block devices `below`
    // (folders below the sysfs root), with its mapping's name and UUID (dm-crypt's start with
    // "CRYPT-", LVM's with "LVM-").
    void addMapping(const std::string& device, const std::string& number, const std::string& name,
                    const std::string& uuid, const std::vector<std::string>& below) const {
        const auto folder = sysfsRoot_ / "devices/virtual/block" / device;
        std::filesystem::create_directories(folder / "dm");
        std::filesystem::create_directories(folder / "slaves");
        std::ofstream(folder / "removable") << "0\n";
        std::ofstream(folder / "dm/name") << name << "\n";
        std::ofstream(folder / "dm/uuid") << uuid << "\n";
        for (const auto& each : below) {
            std::filesystem::create_symlink(
                sysfsRoot_ / each, folder / "slaves" / std::filesystem::path(each).filename());
        }
        std::filesystem::create_directories(sysfsRoot_ / "dev/block");
        std::filesystem::create_symlink(folder, sysfsRoot_ / "dev/block" / number);
    }

    // A loop disk `disk` ("loop0") reading `file` (a path as the mount table sees it), with a
    // partition-less device numbered `number`.
    void addLoop(const std::string& disk, const std::string& number,
                 const std::string& file) const {
        const auto folder = sysfsRoot_ / "devices/virtual/block" / disk;
        std::filesystem::create_directories(folder / "loop");
        std::ofstream(folder / "removable") << "0\n";
        std::ofstream(folder / "loop/backing_file") << file << "\n";
        std::filesystem::create_directories(sysfsRoot_ / "dev/block");
        std::filesystem::create_symlink(folder, sysfsRoot_ / "dev/block" / number);
    }

    // udev's link `link` under "dev" ("disk/by-uuid/5e1f", "vg0/data") to the node `node` ("sdg1"),
    // which is made as a plain file.
    void addDevLink(const std::string& link, const std::string& node) const {
        const auto path = devRoot_ / link;
        std::filesystem::create_directories(path.parent_path());
        const std::filesystem::path relative(link);
        std::filesystem::path target;
        for (auto depth = std::distance(relative.begin(), relative.end()); depth > 1; --depth) {
            target /= "..";
        }
        std::filesystem::create_symlink(target / node, path);
        // The node itself, for the link to lead somewhere.
        std::ofstream(devRoot_ / node, std::ios::app).close();
    }

    // A process `pid` named `command` whose working folder is `folder` (a path as the mount table
    // sees it) and which has `file` open.
    void addProcess(int pid, const std::string& command, const std::string& folder,
                    const std::string& file) const {
        const auto process = procRoot_ / std::to_string(pid);
        std::filesystem::create_directories(process / "fd");
        std::ofstream(process / "comm") << command << "\n";
        std::filesystem::create_symlink(folder, process / "cwd");
        std::filesystem::create_symlink("/", process / "root");
        std::filesystem::create_symlink("/usr/bin/" + command, process / "exe");
        std::filesystem::create_symlink(file, process / "fd/3");
    }

    // A btrfs file system made of the block devices `members` (folders below the sysfs root).
    void addBtrfs(const std::string& fsid, const std::vector<std::string>& members) const {
        const auto devices = sysfsRoot_ / "fs/btrfs" / fsid / "devices";
        std::filesystem::create_directories(devices);
        for (const auto& each : members) {
            std::filesystem::create_symlink(sysfsRoot_ / each,
                                            devices / std::filesystem::path(each).filename());
        }
    }

    const std::filesystem::path& mountInfo() const { return mountInfo_; }
    const std::filesystem::path& sysfsRoot() const { return sysfsRoot_; }
    volumes::MountTable::Locations locations() const {
        return {mountInfo_, sysfsRoot_, fstab_, swaps_, devRoot_, procRoot_};
    }

  private:
    static void writeLines(const std::filesystem::path& file,
                           const std::vector<std::string>& lines) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::trunc);
        for (const auto& line : lines) {
            out << line << "\n";
        }
    }

    std::filesystem::path mountInfo_;
    std::filesystem::path sysfsRoot_;
    std::filesystem::path fstab_;
    std::filesystem::path swaps_;
    std::filesystem::path devRoot_;
    std::filesystem::path procRoot_;
};

// Stands in for udisksctl: records each run's arguments and answers the exit status and output set
// for its action and device ("unmount", "unmount --force" for a lazy one, "lock", "power-off"), 0
// when none is set. Starts nothing, so no test reaches the machine's own disks. Thread-safe:
// ejects run on the pool.
class UdisksRecorder : public process::ProcessRunner {
  public:
    Result<process::RunResult> run(const process::RunRequest& request) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(request.arguments);
        process::RunResult result;
        if (request.arguments.size() > 3) {
            const auto answer = answers_.find({actionOf(request.arguments), request.arguments[3]});
            if (answer != answers_.end()) {
                result.termination.status = answer->second.status;
                result.output = answer->second.output;
            }
        }
        return result;
    }

    void answer(const std::string& action, const std::string& device, int status,
                std::string output = "") {
        std::lock_guard lock(mutex_);
        answers_[{action, device}] = {status, std::move(output)};
    }
    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The devices of the recorded runs of `action`, in order.
    std::vector<std::string> devices(const std::string& action) const {
        std::vector<std::string> found;
        for (const auto& call : calls()) {
            if (call.size() > 3 && actionOf(call) == action) {
                found.push_back(call[3]);
            }
        }
        return found;
    }

  private:
    struct Answer {
        int status = 0;
        std::string output;
    };
    static std::string actionOf(const std::vector<std::string>& arguments) {
        return arguments[1] + (arguments.back() == "--force" ? " --force" : "");
    }

    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
    std::map<std::pair<std::string, std::string>, Answer> answers_;
};

}  // namespace corvane::testing
