#include "tests/support/SystemBusStandIn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ProcessEnd.h"
#include "tests/support/ProgramRun.h"

namespace corvane::testing {

namespace {

namespace fs = std::filesystem;

// Generous: both start in well under a second, but the machine may be busy.
constexpr std::chrono::seconds kStartDeadline{30};
constexpr std::chrono::milliseconds kPollInterval{20};

std::string configuration(const fs::path& socket, const fs::path& services) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <servicedir>" +
           services.string() +
           "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

void stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace

SystemBusStandIn::SystemBusStandIn(const std::string& dbusmockTemplate, std::string busName)
    : busName_(std::move(busName)), template_(dbusmockTemplate) {
    char folder[] = "/tmp/corvane-system-bus-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        ADD_FAILURE() << "no temporary folder for the fake " << busName_;
        return;
    }
    folder_ = folder;
    const fs::path socket = folder_ / "system_bus_socket";
    address_ = "unix:path=" + socket.string();
    fs::create_directories(folder_ / "services");
    std::ofstream(folder_ / "bus.conf") << configuration(socket, folder_ / "services");
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        previousAddress_ = previous;
        hadAddress_ = true;
    }
    // Set before anything starts, so that nothing started meanwhile finds the machine's bus.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

    daemon_ = startProgram(
        {"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork"});
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    // The fake service connects once at its start: it may start only when the bus listens.
    if (!waitForBus("GetId", {}, "s ", deadline)) {
        ADD_FAILURE() << "the bus for the fake " << busName_ << " did not come up on " << address_;
        return;
    }
    ready_ = startService();
}

std::vector<std::string> SystemBusStandIn::serviceCommand() const {
    return {"/usr/bin/python3", "-m",      "dbusmock", "--system",
            "--template",       template_, "-l",       (folder_ / "calls.log").string()};
}

bool SystemBusStandIn::startService() {
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    service_ = startProgram(serviceCommand());
    if (!waitForBus("NameHasOwner", {"s", busName_}, "b true", deadline)) {
        ADD_FAILURE() << "the fake " << busName_ << " did not come up on " << address_;
        return false;
    }
    return true;
}

bool SystemBusStandIn::stopService() {
    stop(service_);
    service_ = -1;
    stopActivated();
    return waitForBus("NameHasOwner", {"s", busName_}, "b false",
                      std::chrono::steady_clock::now() + kStartDeadline);
}

ProgramRun SystemBusStandIn::callBus(const std::string& method,
                                     const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"busctl",
                                     "--address=" + address_,
                                     "call",
                                     "org.freedesktop.DBus",
                                     "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus",
                                     method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command);
}

bool SystemBusStandIn::waitForBus(const std::string& method,
                                  const std::vector<std::string>& arguments,
                                  const std::string& answer,
                                  std::chrono::steady_clock::time_point deadline) const {
    while (std::chrono::steady_clock::now() < deadline) {
        const auto run = callBus(method, arguments);
        if (run.status == 0 && run.output.starts_with(answer)) {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

pid_t SystemBusStandIn::servicePid() const {
    const auto answer = callBus("GetConnectionUnixProcessID", {"s", busName_});
    std::istringstream words(answer.output);
    std::string signature;
    pid_t pid = -1;
    if (answer.status == 0 && words >> signature >> pid && pid > 0) {
        return pid;
    }
    return -1;
}

bool SystemBusStandIn::pauseService(bool paused) const {
    const pid_t pid = servicePid();
    return pid > 0 && ::kill(pid, paused ? SIGSTOP : SIGCONT) == 0;
}

void SystemBusStandIn::stopActivated() {
    // The bus started it: the bus tells its process.
    if (const pid_t pid = servicePid(); pid > 0) {
        ::kill(pid, SIGTERM);
        // It is the bus's child, not ours to wait for: it is watched until it has ended, so that
        // it neither outlives the test nor still holds the name when the test looks again.
        awaitProcessEnd(pid, kStartDeadline);
    }
}

bool SystemBusStandIn::running() const {
    const auto answer = callBus("NameHasOwner", {"s", busName_});
    return answer.status == 0 && answer.output.starts_with("b true");
}

bool SystemBusStandIn::setActivatable(bool activatable) {
    const fs::path file = folder_ / "services" / (busName_ + ".service");
    if (activatable) {
        std::string exec;
        for (const auto& word : serviceCommand()) {
            exec += (exec.empty() ? "" : " ") + word;
        }
        std::ofstream(file) << "[D-BUS Service]\nName=" << busName_ << "\nExec=" << exec << "\n";
    } else {
        fs::remove(file);
    }
    const auto reload = callBus("ReloadConfig", {});
    if (reload.status != 0) {
        ADD_FAILURE() << "the bus for the fake " << busName_
                      << " did not reload: " << reload.output;
        return false;
    }
    return true;
}

SystemBusStandIn::~SystemBusStandIn() {
    if (ready_) {
        stopActivated();
    }
    stop(service_);
    stop(daemon_);
    if (hadAddress_) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

std::vector<std::string> SystemBusStandIn::calls() const {
    std::vector<std::string> methods;
    for (auto& call : timedCalls()) {
        methods.push_back(std::move(call.method));
    }
    return methods;
}

std::vector<SystemBusStandIn::TimedCall> SystemBusStandIn::timedCalls() const {
    // Each line: the time (seconds since the epoch, to the millisecond), the method's name, its
    // arguments; a method that raised an error adds a line of its name and "raised:".
    std::ifstream log(folder_ / "calls.log");
    std::vector<TimedCall> calls;
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        double seconds = 0;
        std::string method;
        std::string next;
        if (words >> seconds >> method && !(words >> next && next == "raised:")) {
            const auto sinceEpoch = std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(seconds));
            calls.push_back({std::chrono::system_clock::time_point(sinceEpoch), method});
        }
    }
    return calls;
}

std::string SystemBusStandIn::call(const std::string& path, const std::string& interface,
                                   const std::string& method,
                                   const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{
        "busctl", "--address=" + address_, "call", busName_, path, interface, method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto answer = runProgram(command);
    if (answer.status != 0) {
        ADD_FAILURE() << "cannot call " << method << " of the fake " << busName_ << ": "
                      << answer.output;
        return "";
    }
    return answer.output;
}

}  // namespace corvane::testing
