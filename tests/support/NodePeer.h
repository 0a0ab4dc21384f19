#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::testing {

// A Node.js peer of tests/peers started as a child, its standard input and output on pipes.
struct NodePeerProcess {
    pid_t pid = -1;
    int input = -1;   // the child's standard input
    int output = -1;  // the child's standard output
};

// Starts `script` (a path) with `options`; throws when no child could be started.
inline NodePeerProcess startNodePeer(const std::string& script,
                                     const std::vector<std::string>& options) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // Debian's "ws" package lives outside Node's default search path.
    std::vector<std::string> args = {"env", "NODE_PATH=/usr/share/nodejs", "node", script};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    NodePeerProcess child;
    const int rc = posix_spawnp(&child.pid, "env", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    child.input = toChild[1];
    child.output = fromChild[0];
    if (rc != 0) {
        ::close(child.input);
        ::close(child.output);
        throw std::runtime_error("node could not be started");
    }
    return child;
}

}  // namespace corvane::testing
