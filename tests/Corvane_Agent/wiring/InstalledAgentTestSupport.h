#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/Corvane_Agent/wiring/AgentLogReader.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/ProcessEnd.h"
#include "tests/support/TempRoot.h"

// The built agent run as installed: under a temporary root folder, against the loopback
// management server (which confirms the enrollment), with the real helper tool. The runs of the
// end-to-end tests share it; each test queues its own job and reads what came of it.
namespace corvane::testing {

// Now, moved by `shift`, as a date text without a zone, as the server writes the times of jobs
// (in UTC).
inline std::string utcNowText(std::chrono::seconds shift = std::chrono::seconds(0)) {
    const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(shift.count());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A plist file's text value under `key`, or none.
inline std::optional<std::string> plistText(const std::filesystem::path& file,
                                            const std::string& key) {
    const auto content = readPlistFile(file);
    if (!content || !content->is<PlistDictionary>()) {
        return std::nullopt;
    }
    const auto& entries = *content->getIf<PlistDictionary>();
    const auto entry = entries.find(key);
    if (entry == entries.end() || entry->second.getIf<PlistValue::Text>() == nullptr) {
        return std::nullopt;
    }
    return *entry->second.getIf<PlistValue::Text>();
}

// The server's answer to a job fetch: one run-script job. `script` stands as the server sends it.
inline std::string runScriptJob(const std::string& jobId, const std::string& queueId,
                                const std::string& script) {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>" + queueId +
           "</JobQueueID><JobXmlData><Job><Type>RunScript</Type><Script>" + script +
           "</Script></Job></JobXmlData></Response>";
}

// Owns the root folder, the server and the processes it starts; the destructor kills the agent
// and the helper, so a failed test leaves nothing running. Not thread-safe: one test's thread.
class InstalledAgent {
  public:
    explicit InstalledAgent(const std::string& deviceId) : deviceId_(deviceId) {
        for (int i = 0; i < 20; ++i) {
            server_.enqueueReply(
                "/isenrolled",
                FakeManagementServer::Reply::with(
                    200, std::string(R"({"Result": true, "DeviceId": ")") + deviceId + "\"}"));
        }
        program_ =
            layOutInstalledAgent(root_.path(), CORVANE_AGENT_PATH, server_.serverPath(), deviceId);
    }
    ~InstalledAgent() {
        for (const pid_t pid : {agent_, helper_}) {
            if (pid > 0) {
                kill(pid, SIGKILL);
            }
        }
        if (agent_ > 0) {
            waitpid(agent_, nullptr, 0);
        }
        // The helper is no child of the test's (its installation started it): it is watched
        // until it has ended, as a killed process takes a moment to go.
        if (helper_ > 0) {
            corvane::testing::awaitProcessEnd(helper_, std::chrono::seconds(30));
        }
    }
    InstalledAgent(const InstalledAgent&) = delete;
    InstalledAgent& operator=(const InstalledAgent&) = delete;

    // Every program it starts from now on finds programs on the system's own folders and the
    // bundle's, as on a machine with nothing of macOS: no stub tool.
    void useSystemPath() {
        environment_ = {"PATH=" + program_.parent_path().string() +
                        ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    }
    // Runs the installed program with `arguments` to its end, its output into "program.out"; its
    // exit status, -1 when it did not start or end normally.
    int runProgram(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{program_.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const pid_t pid =
            spawnInRoot(root_.path(), command, root_.path() / "program.out", environment_);
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    TempRoot& root() { return root_; }
    FakeManagementServer& server() { return server_; }
    const std::filesystem::path& program() const { return program_; }
    pid_t agentPid() const { return agent_; }

    // Adds `sections` (plist keys and values) to the managed configuration, beside the
    // enrollment's.
    void addManagedSections(const std::string& sections) {
        root_.writeFile(managedConfigurationFile(root_.path()).lexically_relative(root_.path()),
                        managedConfiguration(server_.serverPath(), deviceId_, sections));
    }
    // Writes the agent's preferences before it starts: `entries` are the plist's keys and values.
    void writePreferences(const std::string& entries) {
        root_.writeFile(
            paths::resolve("~/Library/Preferences/com.brimlow.Corvane-Vorn.plist")
                .lexically_relative(root_.path()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
                "</dict></plist>\n");
    }
    // Queues `response` as the server's answer to the next job fetch.
    void queueNextJob(const std::string& response) {
        server_.enqueueReply(FakeManagementServer::kDeviceServicesPath, "GetNextJob",
                             FakeManagementServer::Reply::with(200, response));
    }

    // Runs the program's helper installation; on success the helper runs and its ID is kept.
    ::testing::AssertionResult installHelper() {
        const auto output = root_.path() / "install.out";
        const pid_t installer = spawnInRoot(root_.path(), {program_.string(), "--install-helper"},
                                            output, environment_);
        if (installer <= 0) {
            return ::testing::AssertionFailure() << "the helper installation did not start";
        }
        int status = 0;
        if (waitpid(installer, &status, 0) != installer || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return ::testing::AssertionFailure() << readAll(output);
        }
        try {
            helper_ = static_cast<pid_t>(std::stol(readAll(output)));
        } catch (const std::exception&) {
            return ::testing::AssertionFailure() << "no helper ID: " << readAll(output);
        }
        return ::testing::AssertionSuccess();
    }
    // Starts the agent, its output into "agent.out"; false when it could not start.
    bool startAgent(const std::vector<std::string>& extraEnvironment = {}) {
        std::vector<std::string> environment = environment_;
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        agent_ =
            spawnInRoot(root_.path(), {program_.string()}, root_.path() / "agent.out", environment);
        return agent_ > 0;
    }
    std::string agentOutput() const { return readAll(root_.path() / "agent.out"); }
    // Starts the installed program again while the agent runs, as its desktop entry does, its
    // output into "second.out": it hands "reopen" to the running agent, which shows its main
    // window. Its exit status; -1 when it did not start, or did not end normally within 30 s.
    int startAgain(const std::vector<std::string>& extraEnvironment = {}) {
        std::vector<std::string> environment = environment_;
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        const pid_t again = spawnInRoot(root_.path(), {program_.string()},
                                        root_.path() / "second.out", environment);
        if (again <= 0) {
            return -1;
        }
        int status = 0;
        if (!waitFor([&] { return waitpid(again, &status, WNOHANG) == again; },
                     std::chrono::seconds(30))) {
            kill(again, SIGKILL);
            waitpid(again, nullptr, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits in real time, up to `limit`, for the agent to end; its wait status, none if it runs.
    std::optional<int> waitForAgentEnd(std::chrono::seconds limit) {
        int status = 0;
        if (!waitFor([&] { return waitpid(agent_, &status, WNOHANG) == agent_; }, limit)) {
            return std::nullopt;
        }
        agent_ = -1;
        return status;
    }

    // The plain bodies of the device-service requests of that type, in the order received.
    std::vector<std::string> bodiesOf(const std::string& subMsgType) const {
        std::vector<std::string> bodies;
        for (const auto& request : server_.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "SubMsgType") == subMsgType) {
                bodies.push_back(request.plainBody);
            }
        }
        return bodies;
    }
    // The plain body of the first acknowledgement of the static job `jobId`; none yet.
    std::optional<std::string> jobAck(const std::string& jobId) const {
        for (const auto& ack : bodiesOf("JobAck")) {
            if (requestField(ack, "JobID") == jobId) {
                return ack;
            }
        }
        return std::nullopt;
    }
    // The first answer to the dynamic job `dJobId`, as "RESULT REASON"; none yet.
    std::optional<std::string> dynamicJobAnswer(const std::string& dJobId) const {
        for (const auto& request : server_.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "MsgType") != "DynamicJob" ||
                requestField(request.plainBody, "DJobID") != dJobId) {
                continue;
            }
            const auto data = base64Decode(requestField(request.plainBody, "Data").value_or(""));
            pugi::xml_document answer;
            if (data) {
                answer.load_buffer(data->data(), data->size());
            }
            const auto response = answer.child("Response");
            return std::string(response.child_value("Result")) + " " +
                   response.child_value("Reason");
        }
        return std::nullopt;
    }
    // Where the first request to the path `what`, or of the device-service type `what`, is in
    // the server's record; -1 when it is not.
    long positionOf(const std::string& what) const {
        const auto requests = server_.requests();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (requests[i].path == what ||
                requestField(requests[i].plainBody, "SubMsgType") == what) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    // The index of the first line of the agent's log that holds `fragment`; -1 when none does.
    long logPosition(const std::string& fragment) const {
        const auto lines = log_.messages(root_.dataFolder() / "Logs");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(fragment) != std::string::npos) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    // The agent's log, one message a line.
    std::string logText() const {
        std::string text;
        for (const auto& line : log_.messages(root_.dataFolder() / "Logs")) {
            text += line + "\n";
        }
        return text;
    }
    // Whether a line of the agent's log holds `fragment`.
    bool logged(const std::string& fragment) const {
        const auto lines = log_.messages(root_.dataFolder() / "Logs");
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        });
    }
    // Whatever the agent and the helper wrote where it can be read later: the agent's log and
    // output, the installation's output, the helper's log files and, where the system journal is
    // reachable, its lines since this agent was laid out.
    std::string shownText() const {
        std::string text = logText() + agentOutput();
        for (const char* file :
             {"install.out", "program.out", "tmp/CorvaneAgent.CommandLineHelperError.log",
              "tmp/CorvaneAgent.CommandLineHelperOutput.log"}) {
            text += readAll(root_.path() / file);
        }
        if (!std::filesystem::exists("/run/systemd/journal/socket")) {
            return text;
        }
        const std::string command = "journalctl --no-pager -q -o cat --since @" +
                                    std::to_string(laidOutAt_) + " 2>/dev/null";
        if (FILE* journal = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t read = 0; (read = fread(buffer, 1, sizeof buffer, journal)) > 0;) {
                text.append(buffer, read);
            }
            pclose(journal);
        }
        return text;
    }

  private:
    std::string deviceId_;
    std::time_t laidOutAt_ = std::time(nullptr);
    TempRoot root_;
    FakeManagementServer server_;
    AgentLogReader log_;
    std::filesystem::path program_;
    // What every program it starts gets in its environment besides the root folder.
    std::vector<std::string> environment_;
    pid_t agent_ = -1;
    pid_t helper_ = -1;
};

// The JSON bodies the agent sent to the vorn service with that "MsgType", in the order received.
inline std::vector<nlohmann::json> vornMessages(InstalledAgent& agent, const std::string& msgType) {
    std::vector<nlohmann::json> found;
    for (const auto& request : agent.server().requests(FakeManagementServer::kVornServicePath)) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_object() && body.value("MsgType", "") == msgType) {
            found.push_back(std::move(body));
        }
    }
    return found;
}

// The first managed account of each password-rotation account report with `status` that the
// server received, in the order received.
inline std::vector<nlohmann::json> lapsAccountReports(const InstalledAgent& agent,
                                                      const std::string& status) {
    std::vector<nlohmann::json> accounts;
    for (const auto& report : agent.bodiesOf("UpdateLapsAccount")) {
        auto data = nlohmann::json::parse(requestField(report, "LapsAccountData").value_or(""),
                                          nullptr, false);
        if (requestField(report, "Status") == status && data.is_array() && !data.empty() &&
            data.front().is_object()) {
            accounts.push_back(std::move(data.front()));
        }
    }
    return accounts;
}

}  // namespace corvane::testing
