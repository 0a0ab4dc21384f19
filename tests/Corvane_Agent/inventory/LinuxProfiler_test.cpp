#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "Corvane_Agent/inventory/DisplayAndGPUInfo.h"
#include "Corvane_Agent/inventory/HardwareCollectorTexts.h"
#include "Corvane_Agent/inventory/MemoryInfo.h"
#include "Corvane_Agent/inventory/PowerInfo.h"
#include "Corvane_Agent/inventory/StorageInfo.h"
#include "Corvane_Agent/inventory/SystemDataInfo.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "platform/profiler/SystemProfiler.h"
#include "tests/Corvane_Agent/inventory/ComplianceReportingTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {
namespace {

namespace text = inventory::collector_text;
using inventory::ComplienceJobNHelper;

// Answers each listing tool with the output and exit status set for it; a tool made unstartable
// fails the run itself, one with nothing set exits 127 as a missing program does.
class ListingToolsFake : public process::ProcessRunner {
  public:
    void answer(const std::string& tool, std::string output, int status = 0) {
        std::lock_guard lock(mutex_);
        answers_[tool] = {std::move(output), status};
    }
    void makeUnstartable(const std::string& tool) { answer(tool, "", -1); }
    Result<process::RunResult> run(const process::RunRequest& request) override {
        std::lock_guard lock(mutex_);
        const auto found = answers_.find(request.arguments.front());
        if (found != answers_.end() && found->second.second == -1) {
            return Error{"Fake", 1, "cannot start " + found->first};
        }
        process::RunResult result;
        result.output = found != answers_.end() ? found->second.first : std::string();
        result.termination.status = found != answers_.end() ? found->second.second : 127;
        return result;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, int>> answers_;  // guarded by mutex_
};

// An EDID base block with a maker code, product code and numeric serial, and the name and serial
// text descriptors when given.
std::string edidBlock(const char maker[3], unsigned product, unsigned serial,
                      const std::string& name, const std::string& serialText) {
    std::string edid(128, '\0');
    const std::string header("\x00\xff\xff\xff\xff\xff\xff\x00", 8);
    edid.replace(0, 8, header);
    const unsigned code =
        (maker[0] - 'A' + 1) << 10 | (maker[1] - 'A' + 1) << 5 | (maker[2] - 'A' + 1);
    edid[8] = static_cast<char>(code >> 8);
    edid[9] = static_cast<char>(code & 0xff);
    edid[10] = static_cast<char>(product & 0xff);
    edid[11] = static_cast<char>(product >> 8);
    for (int shift = 0; shift < 4; ++shift) {
        edid[12 + shift] = static_cast<char>(serial >> (8 * shift) & 0xff);
    }
    edid[16] = 12;    // week
    edid[17] = 31;    // 2021
    edid[54] = 0x1d;  // the first slot holds a timing
    const auto descriptor = [&](std::size_t at, char tag, const std::string& value) {
        edid[at + 3] = tag;
        std::string field = (value + "\n").substr(0, 13);
        field.resize(13, ' ');
        edid.replace(at + 5, 13, field);
    };
    descriptor(72, '\xfc', name);
    if (!serialText.empty()) {
        descriptor(90, '\xff', serialText);
    }
    return edid;
}

// `dmidecode -t memory`: an installed module per size, then an empty slot.
std::string dmiMemory(const std::vector<std::string>& sizes, const std::string& type,
                      const std::string& maker) {
    std::string listing =
        "# dmidecode 3.4\nGetting SMBIOS data from sysfs.\n\n"
        "Handle 0x003E, DMI type 16, 23 bytes\nPhysical Memory Array\n"
        "\tLocation: System Board Or Motherboard\n\tNumber Of Devices: 3\n\n";
    int slot = 0;
    for (const auto& size : sizes) {
        listing += "Handle 0x004" + std::to_string(slot) +
                   ", DMI type 17, 92 bytes\nMemory Device\n\tSize: " + size +
                   "\n\tLocator: DIMM " + std::to_string(slot) + "\n\tType: " + type +
                   "\n\tSpeed: 3200 MT/s\n\tManufacturer: " + maker + "\n\tSerial Number: 0000" +
                   std::to_string(slot) + "\n\tPart Number: M-" + std::to_string(slot) + "\n\n";
        ++slot;
    }
    return listing +
           "Handle 0x0049, DMI type 17, 92 bytes\nMemory Device\n"
           "\tSize: No Module Installed\n\tLocator: DIMM 9\n\tType: Unknown\n"
           "\tManufacturer: Not Specified\n";
}

std::string cpuinfo(int logical, const std::string& model, bool topology, int threadsPerCore) {
    std::string text;
    for (int cpu = 0; cpu < logical; ++cpu) {
        text += "processor\t: " + std::to_string(cpu) +
                "\nvendor_id\t: Test\nmodel name\t: " + model + "\n";
        if (topology) {
            text += "physical id\t: 0\ncore id\t\t: " + std::to_string(cpu / threadsPerCore) + "\n";
        }
        text += "flags\t\t: fpu vme\n\n";
    }
    return text;
}

void writeDmi(const TempRoot& root, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        root.writeFile("sys/class/dmi/id/" + name, value + "\n");
    }
}

void writeLaptop(const TempRoot& root, ListingToolsFake& tools) {
    root.writeFile("etc/hostname", "laptop-14\n");
    writeDmi(root, {{"product_name", "Lattice 14"},
                    {"product_family", "Lattice"},
                    {"product_sku", "0A1F"},
                    {"product_serial", "LT14-0042"},
                    {"product_uuid", "4c4c4544-0042-1010-8030-b2c04f4d4e31"},
                    {"bios_version", "1.17.0"}});
    root.writeFile("proc/cpuinfo", cpuinfo(4, "Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", true, 2));
    root.writeFile("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4200000\n");
    root.writeFile("proc/meminfo", "MemTotal:       16096412 kB\nMemFree:  1000 kB\n");
    tools.answer("dmidecode", dmiMemory({"8 GB", "8 GB"}, "DDR4", "Samsung"));
    tools.answer("lsblk", R"({"blockdevices": [
      {"name":"nvme0n1", "type":"disk", "size":512110190592, "fstype":null, "fsavail":null,
       "mountpoint":null, "uuid":null, "label":null, "ro":false, "rm":false, "hotplug":false,
       "tran":"nvme", "model":"PC SN530 NVMe 512GB", "rota":false, "pttype":"gpt",
       "children": [
          {"name":"nvme0n1p1", "type":"part", "size":536870912, "fstype":"vfat",
           "fsavail":530000000, "mountpoint":"/boot/efi", "uuid":"6A1B-2C3D", "label":null,
           "ro":false, "rm":false, "hotplug":false, "tran":null, "model":null, "rota":false,
           "pttype":"gpt"},
          {"name":"nvme0n1p2", "type":"part", "size":511000000000, "fstype":"ext4",
           "fsavail":300000000000, "mountpoint":"/", "uuid":"0f9c8f7e-1111-2222-3333-444455556666",
           "label":"root", "ro":false, "rm":false, "hotplug":false, "tran":null, "model":null,
           "rota":false, "pttype":"gpt"}]}]})");
    tools.answer("lspci",
                 "0000:00:00.0 \"Host bridge [0600]\" \"Intel Corporation [8086]\" \"11th Gen "
                 "Core Processor Host Bridge [9a14]\" -r01 \"Lenovo [17aa]\" \"Device [22e4]\"\n"
                 "0000:00:02.0 \"VGA compatible controller [0300]\" \"Intel Corporation [8086]\" "
                 "\"TigerLake-LP GT2 [Iris Xe Graphics] [9a49]\" -r01 -p00 \"Lenovo [17aa]\" "
                 "\"Device [22e4]\"\n");
    root.writeFile("sys/class/drm/card0/device/uevent",
                   "DRIVER=i915\nPCI_CLASS=30000\nPCI_SLOT_NAME=0000:00:02.0\n");
    root.writeFile("sys/class/drm/card0-eDP-1/status", "connected\n");
    root.writeFile("sys/class/drm/card0-eDP-1/edid", edidBlock("BOE", 0x40a3, 0, "Panel 14", ""));
    root.writeFile("sys/class/drm/card0-HDMI-A-1/status", "disconnected\n");
    root.writeFile("sys/class/drm/card0-HDMI-A-1/edid", "");
    root.writeFile("sys/class/drm/renderD128/dev", "226:128\n");
    const std::map<std::string, std::string> battery = {
        {"type", "Battery"},          {"status", "Discharging"},
        {"capacity", "81"},           {"capacity_level", "Normal"},
        {"charge_full", "3950000"},   {"charge_full_design", "4200000"},
        {"cycle_count", "212"},       {"model_name", "5B10W13930"},
        {"manufacturer", "Celxpert"}, {"serial_number", "1234"}};
    for (const auto& [name, value] : battery) {
        root.writeFile("sys/class/power_supply/BAT0/" + name, value + "\n");
    }
    root.writeFile("sys/class/power_supply/AC/type", "Mains\n");
    root.writeFile("sys/class/power_supply/AC/online", "0\n");
    // A wireless mouse's battery is not the machine's.
    root.writeFile("sys/class/power_supply/hidpp_battery_0/type", "Battery\n");
    root.writeFile("sys/class/power_supply/hidpp_battery_0/scope", "Device\n");
    root.writeFile("sys/class/power_supply/hidpp_battery_0/serial_number", "mouse\n");
}

void writeDesktop(const TempRoot& root, ListingToolsFake& tools) {
    writeDmi(
        root,
        {{"product_name", "Tower 5000"}, {"product_serial", "TW5-77"}, {"bios_version", "F12"}});
    root.writeFile("proc/cpuinfo", cpuinfo(8, "AMD Ryzen 7 5700G with Radeon Graphics", true, 1));
    root.writeFile("proc/meminfo", "MemTotal:       32780000 kB\n");
    tools.answer("dmidecode", dmiMemory({"16384 MB", "16384 MB"}, "DDR4", "Kingston"));
    tools.answer("lsblk", R"({"blockdevices": [
      {"name":"sda", "type":"disk", "size":1000204886016, "fstype":null, "fsavail":null,
       "mountpoint":null, "uuid":null, "label":null, "ro":false, "rm":false, "hotplug":false,
       "tran":"sata", "model":"Archive HDD 1TB", "rota":true, "pttype":"gpt",
       "children": [
          {"name":"sda1", "type":"part", "size":1000000000000, "fstype":"xfs",
           "fsavail":900000000000, "mountpoint":"/srv", "uuid":"aa-bb", "label":"archive",
           "ro":false, "rm":false, "hotplug":false, "tran":null, "model":null, "rota":true,
           "pttype":"gpt"},
          {"name":"sda2", "type":"part", "size":8000000000, "fstype":"swap", "fsavail":null,
           "mountpoint":"[SWAP]", "uuid":"cc-dd", "label":null, "ro":false, "rm":false,
           "hotplug":false, "tran":null, "model":null, "rota":true, "pttype":"gpt"}]},
      {"name":"sdb", "type":"disk", "size":500107862016, "fstype":null, "fsavail":null,
       "mountpoint":null, "uuid":null, "label":null, "ro":false, "rm":false, "hotplug":false,
       "tran":"sata", "model":"Quick SSD 500GB", "rota":false, "pttype":"dos",
       "children": [
          {"name":"sdb1", "type":"part", "size":500000000000, "fstype":"ext4",
           "fsavail":120000000000, "mountpoint":"/", "uuid":"ee-ff", "label":null, "ro":false,
           "rm":false, "hotplug":false, "tran":null, "model":null, "rota":false,
           "pttype":"dos"}]},
      {"name":"loop0", "type":"loop", "size":4096, "fstype":"squashfs", "fsavail":0,
       "mountpoint":"/snap/core/1", "uuid":null, "label":null, "ro":true, "rm":false,
       "hotplug":false, "tran":null, "model":null, "rota":false, "pttype":null}]})");
    tools.answer("lspci",
                 "0000:03:00.0 \"VGA compatible controller [0300]\" \"Advanced Micro Devices, "
                 "Inc. [AMD/ATI] [1002]\" \"Cezanne [Radeon Vega Series / Radeon Vega Mobile "
                 "Series] [1638]\" -rc8 -p00 \"Gigabyte Technology Co., Ltd [1458]\" \"Device "
                 "[d000]\"\n");
    root.writeFile("sys/class/drm/card1/device/uevent", "PCI_SLOT_NAME=0000:03:00.0\n");
    root.writeFile("sys/class/drm/card1-DP-1/status", "connected\n");
    root.writeFile("sys/class/drm/card1-DP-1/edid",
                   edidBlock("GSM", 0x5b09, 0x01010101, "WIDE 27", "ABC123"));
}

void writeVirtualMachine(const TempRoot& root, ListingToolsFake& tools) {
    root.writeFile("etc/hostname", "\n");
    root.writeFile("proc/cpuinfo", cpuinfo(2, "QEMU Virtual CPU version 2.5+", false, 1));
    root.writeFile("proc/meminfo", "MemTotal:        2030000 kB\n");
    tools.answer("dmidecode", "# dmidecode 3.4\n# No SMBIOS nor DMI entry point found, sorry.\n",
                 1);
    tools.answer("lsblk", R"({"blockdevices": [
      {"name":"zram0", "type":"disk", "size":0, "fstype":null, "fsavail":null, "mountpoint":null,
       "uuid":null, "label":null, "ro":false, "rm":false, "hotplug":false, "tran":null,
       "model":null, "rota":false, "pttype":null},
      {"name":"vda", "type":"disk", "size":274877906944, "fstype":null, "fsavail":45385662464,
       "mountpoint":"/", "uuid":null, "label":null, "ro":false, "rm":false, "hotplug":false,
       "tran":null, "model":null, "rota":true, "pttype":null}]})");
    tools.answer("lspci",
                 "0000:00:02.0 \"Mass storage controller [0180]\" \"Red Hat, Inc. [1af4]\" "
                 "\"Virtio 1.0 block device [1042]\" -r01 -p00 \"Red Hat, Inc. [1af4]\" "
                 "\"Virtio 1.0 block device [1042]\"\n");
}

// The collector text of each hardware type from the profiler's answers, or "error: DOMAIN".
std::map<std::string, std::string> collectorTexts(const profiler::SystemProfiler& profiler) {
    const auto textOf = [&](const char* dataType,
                            Result<std::string> (*parse)(const std::string&)) {
        const auto report = profiler.report(dataType);
        if (!report) {
            return "report error: " + report.error().description;
        }
        const auto parsed = parse(report.value());
        return parsed ? parsed.value() : "error: " + parsed.error().domain;
    };
    const auto name = profiler.computerName();
    return {{"SystemName", name ? text::systemName(name.value()) : "error"},
            {"RAM", textOf("SPMemoryDataType", text::ram)},
            {"UEFI", textOf("SPHardwareDataType", text::uefi)},
            {"DiskDrive", textOf("SPStorageDataType", text::storage)},
            {"Display", textOf("SPDisplaysDataType", text::display)},
            {"GPU", textOf("SPDisplaysDataType", text::gpu)},
            {"Battery", textOf("SPPowerDataType", text::battery)},
            {"Processor", textOf("SPHardwareDataType", text::processor)},
            {"Motherboard", textOf("SPHardwareDataType", text::motherboard)}};
}

TEST(LinuxProfilerMachines, FixtureMachinesGiveTheCollectorTextsOfTheirHardware) {
    const struct {
        const char* machine;
        void (*write)(const TempRoot&, ListingToolsFake&);
        std::map<std::string, std::string> texts;
    } machines[] = {
        {"laptop",
         writeLaptop,
         {{"SystemName", R"({"SystemName":"laptop-14"})"},
          {"RAM", R"([{"dimmType":"DDR4","dimmManufacturer":"Samsung","dimmSize":"8 GB"},)"
                  R"({"dimmType":"DDR4","dimmManufacturer":"Samsung","dimmSize":"8 GB"}])"},
          {"UEFI", R"({"osLoaderVersion":"1.17.0"})"},
          {"DiskDrive", R"({"storageSizeInBytes":"511000000000","deviceName":"PC SN530 NVMe )"
                        R"(512GB","mediaName":"nvme0n1","isInternalDisk":"yes"})"},
          {"Display", R"({"serialNumber":"40a3"})"},
          {"GPU", R"({"spdisplaysMtlgpufamilysupport":"","spdisplaysVendor":"Intel )"
                  R"(Corporation","sppciModel":"TigerLake-LP GT2 [Iris Xe Graphics]"})"},
          {"Battery", R"({"sppowerBatterySerialNumber":"1234"})"},
          {"Processor", R"({"chipType":"Intel(R) Core(TM) i5-1135G7 @ )"
                        R"(2.40GHz","numberProcessors":"2"})"},
          {"Motherboard", R"({"machineModel":"Lattice 14","serialNumber":"LT14-0042"})"}}},
        {"desktop",
         writeDesktop,
         {{"SystemName", R"({"SystemName":"kernel-name"})"},
          {"RAM", R"([{"dimmType":"DDR4","dimmManufacturer":"Kingston","dimmSize":"16384 MB"},)"
                  R"({"dimmType":"DDR4","dimmManufacturer":"Kingston","dimmSize":"16384 MB"}])"},
          {"UEFI", R"({"osLoaderVersion":"F12"})"},
          // The system volume comes first, whichever disk it is on.
          {"DiskDrive", R"({"storageSizeInBytes":"500000000000","deviceName":"Quick SSD )"
                        R"(500GB","mediaName":"sdb","isInternalDisk":"yes"})"},
          {"Display", R"({"serialNumber":"ABC123"})"},
          {"GPU", R"({"spdisplaysMtlgpufamilysupport":"","spdisplaysVendor":"Advanced Micro )"
                  R"(Devices, Inc. [AMD/ATI]","sppciModel":"Cezanne [Radeon Vega Series / )"
                  R"(Radeon Vega Mobile Series]"})"},
          {"Battery", R"({"sppowerBatterySerialNumber":""})"},
          {"Processor", R"({"chipType":"AMD Ryzen 7 5700G with Radeon )"
                        R"(Graphics","numberProcessors":"8"})"},
          {"Motherboard", R"({"machineModel":"Tower 5000","serialNumber":"TW5-77"})"}}},
        {"virtual machine",
         writeVirtualMachine,
         {{"SystemName", R"({"SystemName":"kernel-name"})"},
          // No module list: the collector's empty text.
          {"RAM", ""},
          {"UEFI", R"({"osLoaderVersion":""})"},
          {"DiskDrive", R"({"storageSizeInBytes":"274877906944","deviceName":"",)"
                        R"("mediaName":"vda","isInternalDisk":"yes"})"},
          {"Display", "error: Invalid JSON string."},
          {"GPU", R"({"spdisplaysMtlgpufamilysupport":"","spdisplaysVendor":"","sppciModel":""})"},
          {"Battery", R"({"sppowerBatterySerialNumber":""})"},
          {"Processor", R"({"chipType":"QEMU Virtual CPU version 2.5+","numberProcessors":"2"})"},
          {"Motherboard", R"({"machineModel":"","serialNumber":""})"}}},
    };
    for (const auto& machine : machines) {
        SCOPED_TRACE(machine.machine);
        TempRoot root;
        auto tools = std::make_shared<ListingToolsFake>();
        machine.write(root, *tools);
        const profiler::SystemProfiler profiler(tools,
                                                [] { return Result<std::string>("kernel-name"); });
        const auto texts = collectorTexts(profiler);
        for (const auto& [type, expected] : machine.texts) {
            EXPECT_EQ(texts.at(type), expected) << type;
        }
    }
}

TEST(LinuxProfilerMachines, ReportsCarryTheLinuxFactsTheRecordsHold) {
    TempRoot root;
    auto tools = std::make_shared<ListingToolsFake>();
    writeLaptop(root, *tools);
    const profiler::SystemProfiler profiler(tools);

    const auto hardware =
        inventory::SystemDataInfo::decode(profiler.report("SPHardwareDataType").value());
    ASSERT_TRUE(hardware);
    const auto& overview = hardware.value().spHardwareDataType->front();
    EXPECT_EQ(overview.physicalMemory, "16 GB");  // 15.4 GiB seen by the kernel, rounded up
    EXPECT_EQ(overview.currentProcessorSpeed, "4.2 GHz");
    EXPECT_EQ(overview.packages, 1);
    EXPECT_EQ(overview.platformCpuHtt, "htt_enabled");
    EXPECT_EQ(overview.platformUUID, "4c4c4544-0042-1010-8030-b2c04f4d4e31");

    const auto storage =
        inventory::StorageInfo::decode(profiler.report("SPStorageDataType").value());
    ASSERT_TRUE(storage);
    ASSERT_EQ(storage.value().spStorageDataType.size(), 2u);
    EXPECT_EQ(storage.value().spStorageDataType[0].mountPoint, "/");
    EXPECT_EQ(storage.value().spStorageDataType[1].mountPoint, "/boot/efi");
    EXPECT_EQ(storage.value().spStorageDataType[1].volumeUUID, "6A1B-2C3D");
    EXPECT_EQ(storage.value().spStorageDataType[1].physicalDrive.physicalDriveProtocol, "nvme");

    const auto power = inventory::PowerInfo::decode(profiler.report("SPPowerDataType").value());
    ASSERT_TRUE(power);
    ASSERT_EQ(power.value().spPowerDataType->size(), 2u);  // the mouse's battery left out
    const auto& battery = power.value().spPowerDataType->front();
    EXPECT_EQ(battery.sppowerBatteryChargeInfo->sppowerBatteryStateOfCharge, 81);
    EXPECT_EQ(battery.sppowerBatteryChargeInfo->sppowerBatteryMaxCapacity, 3950);
    EXPECT_EQ(battery.sppowerBatteryHealthInfo->sppowerBatteryHealthMaximumCapacity, "94%");
    EXPECT_EQ(battery.sppowerBatteryHealthInfo->sppowerBatteryCycleCount, 212);
    EXPECT_EQ(power.value()
                  .spPowerDataType->back()
                  .sppowerAcChargerInformation->sppowerBatteryChargerConnected,
              "FALSE");

    const auto displays =
        inventory::DisplayAndGPUInfo::decode(profiler.report("SPDisplaysDataType").value());
    ASSERT_TRUE(displays);
    const auto& gpu = displays.value().spDisplaysDataType->front();
    EXPECT_EQ(gpu.spdisplaysDeviceID, "0x9a49");
    ASSERT_EQ(gpu.spdisplaysNdrvs->size(), 1u);  // the disconnected output left out
    EXPECT_EQ(gpu.spdisplaysNdrvs->front().name, "Panel 14");
    EXPECT_EQ(gpu.spdisplaysNdrvs->front().spdisplaysDisplayYear, "2021");
}

TEST(LinuxProfilerMachines, UnreadableSourcesFailTheirReportInsteadOfReportingNoHardware) {
    const struct {
        const char* what;
        const char* dataType;
        void (*breakIt)(const TempRoot&, ListingToolsFake&);
    } cases[] = {
        {"lsblk missing", "SPStorageDataType",
         [](const TempRoot&, ListingToolsFake& tools) { tools.answer("lsblk", "", 127); }},
        {"lsblk printing no list", "SPStorageDataType",
         [](const TempRoot&, ListingToolsFake& tools) { tools.answer("lsblk", "{}"); }},
        {"lspci not starting", "SPDisplaysDataType",
         [](const TempRoot&, ListingToolsFake& tools) { tools.makeUnstartable("lspci"); }},
        {"dmidecode not starting", "SPMemoryDataType",
         [](const TempRoot&, ListingToolsFake& tools) { tools.makeUnstartable("dmidecode"); }},
        {"no /proc/cpuinfo", "SPHardwareDataType",
         [](const TempRoot& root, ListingToolsFake&) {
             std::filesystem::remove(root.path() / "proc/cpuinfo");
         }},
        {"meminfo without a total", "SPMemoryDataType",
         [](const TempRoot& root, ListingToolsFake&) {
             root.writeFile("proc/meminfo", "MemFree: 12 kB\n");
         }},
        {"unknown type", "SPBluetoothDataType", [](const TempRoot&, ListingToolsFake&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        auto tools = std::make_shared<ListingToolsFake>();
        writeLaptop(root, *tools);
        c.breakIt(root, *tools);
        const auto report = profiler::SystemProfiler(tools).report(c.dataType);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().domain, profiler::kErrorDomain);
    }
    // Without a static name the kernel's is asked, and its failure is the query's.
    TempRoot root;
    const profiler::SystemProfiler profiler(std::make_shared<ListingToolsFake>(), [] {
        return Result<std::string>(Error{"Fake", 2, "no name"});
    });
    EXPECT_FALSE(profiler.computerName());
}

// /etc/hostname as hostname(5) reads it: comments and blank lines are skipped, and a file without
// a name leaves the kernel's.
TEST(LinuxProfilerMachines, ComputerNameSkipsCommentsAndBlankLinesOfTheHostnameFile) {
    const struct {
        const char* file;  // nullptr: no file
        const char* name;
    } cases[] = {
        {"laptop-7\n", "laptop-7\n"},
        {"# set by the installer\nworkstation\n", "workstation\n"},
        {"\n\n  desk-3  \n# later\n", "desk-3\n"},
        {"# only a comment\n\n", "kernel-name\n"},
        {"", "kernel-name\n"},
        {nullptr, "kernel-name\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        TempRoot root;
        if (c.file) {
            root.writeFile("etc/hostname", c.file);
        }
        const profiler::SystemProfiler profiler(std::make_shared<ListingToolsFake>(), [] {
            return Result<std::string>(std::string("kernel-name"));
        });
        const auto name = profiler.computerName();
        ASSERT_TRUE(name);
        EXPECT_EQ(name.value(), c.name);
    }
}

TEST(LinuxProfilerMachines, ThisMachinesReportsDecode) {
    Clock& clock = Clock::system();
    const profiler::SystemProfiler profiler(std::make_shared<process::SystemProcessRunner>(clock));
    const auto decoded = [&](const char* dataType, auto decode) {
        const auto report = profiler.report(dataType);
        if (!report) {
            return dataType + (": " + report.error().description);
        }
        const auto record = decode(report.value());
        return record ? std::string("ok") : dataType + (": " + record.error().description);
    };
    EXPECT_EQ(decoded("SPHardwareDataType", inventory::SystemDataInfo::decode), "ok");
    EXPECT_EQ(decoded("SPMemoryDataType", inventory::MemoryInfo::decode), "ok");
    EXPECT_EQ(decoded("SPStorageDataType", inventory::StorageInfo::decode), "ok");
    EXPECT_EQ(decoded("SPDisplaysDataType", inventory::DisplayAndGPUInfo::decode), "ok");
    EXPECT_EQ(decoded("SPPowerDataType", inventory::PowerInfo::decode), "ok");
    const auto name = profiler.computerName();
    ASSERT_TRUE(name);
    EXPECT_NE(text::systemName(name.value()), R"({"SystemName":""})");
}

// The compliance helper answered by the profiler over the laptop, its reports recorded.
class LinuxHardwareComplianceTest : public ::testing::Test {
  protected:
    LinuxHardwareComplianceTest() {
        writeLaptop(root_, *tools_);
        ComplienceJobNHelper::Neighbours neighbours;
        neighbours.profiler = std::make_shared<const profiler::SystemProfiler>(tools_);
        neighbours.queue = queue_;
        compliance_ =
            std::make_unique<ComplienceJobNHelper>(std::move(neighbours), reports_.reporting());
    }
    ~LinuxHardwareComplianceTest() override {
        queue_->sync([] {});
        pumpMainUntilIdle();
    }

    // Waits until `condition`, read on the helper's queue (where the baseline is saved and the
    // reports made and answered), holds.
    bool untilOnQueue(const std::function<bool()>& condition) {
        return pumpMainUntil([&] {
            bool holds = false;
            queue_->sync([&] { holds = condition(); });
            return holds;
        });
    }
    void saveBaseline(const std::vector<std::string>& types) {
        bool saved = false;  // the helper's queue only
        compliance_->saveHardwareComplianceDataList(types, [&] { saved = true; });
        ASSERT_TRUE(untilOnQueue([&] { return saved; }));
    }
    // The report of one check, after the stored status was reset so that any status is sent.
    std::string check(const std::vector<std::string>& types) {
        UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(-1));
        const auto sent = bodies_.size();
        compliance_->checkHardwareCompliance(types);
        untilOnQueue([&] { return bodies_.size() > sent; });
        return bodies_.size() > sent ? bodies_.back() : "";
    }

    TempRoot root_;
    std::shared_ptr<ListingToolsFake> tools_ = std::make_shared<ListingToolsFake>();
    ComplianceReportRecorder reports_;
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.compliance");
    std::unique_ptr<ComplienceJobNHelper> compliance_;
    std::vector<std::string>& bodies_ = reports_.bodies;  // the helper's queue only
};

TEST_F(LinuxHardwareComplianceTest, ChangedMemoryIsReportedAndUnchangedHardwareIsCompliant) {
    const std::vector<std::string> watched = {"SystemName", "RAM",       "UEFI",
                                              "DiskDrive",  "Display",   "GPU",
                                              "Battery",    "Processor", "Motherboard"};
    saveBaseline(watched);

    const std::string unchanged = check(watched);
    EXPECT_EQ(reportElement(unchanged, "CompliancePolicy"), "28");
    EXPECT_EQ(reportElement(unchanged, "CompliancePolicyStatus"), "1");
    EXPECT_EQ(unchanged.find("OutOfComplianceReason"), std::string::npos);

    tools_->answer("dmidecode", dmiMemory({"16 GB", "8 GB"}, "DDR4", "Samsung"));
    const std::string changed = check(watched);
    EXPECT_EQ(reportElement(changed, "CompliancePolicyStatus"), "0");
    EXPECT_EQ(reportElement(changed, "OutOfComplianceReason"), "RAM got changed.");
}

}  // namespace
}  // namespace corvane::testing
