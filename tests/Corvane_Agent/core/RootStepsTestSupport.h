#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"

// A root folder with the data folder and its maintenance-script folder, the real helper tool
// (started on first use, with the stub tools of tests/fixtures/bin first on its PATH), and a
// Utility whose root steps go through it. Log lines are recorded.
namespace corvane::testing {

class RootStepsTest : public ::testing::Test {
  protected:
    RootStepsTest() {
        std::filesystem::create_directories(launchhd());
        ::chmod(launchhd().c_str(), 0755);
        UtilityNeighbours services;
        services.clock = &bed_.clock;
        services.helper = &bed_.remote;
        services.http = http_;
        services.jobAcks = jobAcks_;
        services.agentUpdateJobRemover = remover_;
        services.runScripts = runScripts_;
        services.homebrew = homebrew_;
        utility_.setNeighbours(services);
    }
    ~RootStepsTest() override {
        http_->drain();
        log_->uninstall();
    }

    std::filesystem::path dataFolder() const { return bed_.root.dataFolder(); }
    std::filesystem::path documents() const { return dataFolder() / "Documents"; }
    std::filesystem::path launchhd() const { return dataFolder() / "components/launchhd"; }
    std::filesystem::path stubFolder() const { return bed_.root.path() / "tmp/stubs"; }

    // The generic stub under `name` in the maintenance-script folder, printing `output` and
    // exiting with `status`.
    void installStub(const std::string& name, const std::string& output = "", int status = 0) {
        std::filesystem::copy_file(
            std::filesystem::path(corvane::testing::fixturesBin()) / "corvane-stub",
            launchhd() / name, std::filesystem::copy_options::overwrite_existing);
        ::chmod((launchhd() / name).c_str(), 0755);
        setStubOutput(name, output, status);
    }
    // What the stub (a maintenance script or a tool on PATH) called `name` prints and exits with.
    void setStubOutput(const std::string& name, const std::string& output, int status = 0) {
        std::filesystem::create_directories(stubFolder());
        std::ofstream(stubFolder() / (name + ".out"), std::ios::trunc) << output;
        std::ofstream(stubFolder() / (name + ".status"), std::ios::trunc) << status;
    }
    // A maintenance script of the test's own.
    void writeScript(const std::string& name, const std::string& body) {
        std::ofstream(launchhd() / name, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
        ::chmod((launchhd() / name).c_str(), 0755);
    }
    // Each call's arguments, in order, as the stub `name` recorded them.
    std::vector<std::vector<std::string>> stubCalls(const std::string& name) const {
        return stubCallsIn(stubFolder() / (name + ".args"));
    }

    const bool pathReady_ = (putStubToolsOnPath(), true);
    HelperTestBed bed_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
    std::shared_ptr<FakeHttp> http_ = std::make_shared<FakeHttp>();
    std::shared_ptr<FakeJobAcks> jobAcks_ = std::make_shared<FakeJobAcks>();
    std::shared_ptr<FakeAgentUpdateJobRemover> remover_ =
        std::make_shared<FakeAgentUpdateJobRemover>(jobAcks_->steps);
    std::shared_ptr<FakeRunScripts> runScripts_ = std::make_shared<FakeRunScripts>();
    std::shared_ptr<FakeHomebrew> homebrew_ = std::make_shared<FakeHomebrew>();
    Utility utility_;
};

}  // namespace corvane::testing
