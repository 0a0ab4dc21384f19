#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/TempRoot.h"

// A sysfs folder with network interfaces and a proc folder with routing tables, under a temporary
// root folder.
namespace corvane::testing {

class NetFixture {
  public:
    enum class Link { up, noCarrier, down };

    // `linkType` as in "class/net/<name>/type": 1 Ethernet, 772 loopback, 65534 none.
    void addInterface(const std::string& name, int linkType, int index, Link link = Link::up,
                      bool wireless = false, const std::string& devType = "") const {
        const std::string folder = "sys/class/net/" + name + "/";
        root_.writeFile(folder + "type", std::to_string(linkType) + "\n");
        root_.writeFile(folder + "ifindex", std::to_string(index) + "\n");
        root_.writeFile(folder + "flags", link == Link::down ? "0x1002\n" : "0x1003\n");
        root_.writeFile(folder + "operstate", link == Link::up ? "up\n" : "down\n");
        root_.writeFile(folder + "uevent", (devType.empty() ? "" : "DEVTYPE=" + devType + "\n") +
                                               "INTERFACE=" + name +
                                               "\nIFINDEX=" + std::to_string(index) + "\n");
        if (wireless) {
            std::filesystem::create_directories(root_.path() / folder / "wireless");
        }
    }

    // Default routes: IPv4 rows of "net/route" and IPv6 rows of "net/ipv6_route".
    void writeRoutes(const std::string& ipv4Rows, const std::string& ipv6Rows = "") const {
        root_.writeFile("proc/net/route",
                        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\t"
                        "Window\tIRTT\n" +
                            ipv4Rows);
        root_.writeFile("proc/net/ipv6_route", ipv6Rows);
    }
    static std::string ipv4Default(const std::string& iface, int metric) {
        return iface + "\t00000000\t0100A8C0\t0003\t0\t0\t" + std::to_string(metric) +
               "\t00000000\t0\t0\t0\n";
    }
    static std::string ipv6Default(const std::string& iface, int metric) {
        char hex[9];
        std::snprintf(hex, sizeof(hex), "%08x", metric);
        return "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
               "fe800000000000000000000000000001 " +
               std::string(hex) + " 00000001 00000000 00000003 " + iface + "\n";
    }

    std::filesystem::path sysfsRoot() const { return root_.path() / "sys"; }
    std::filesystem::path procRoot() const { return root_.path() / "proc"; }

  private:
    TempRoot root_;
};

}  // namespace corvane::testing
