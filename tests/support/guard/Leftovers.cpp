#include "tests/support/guard/Leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/guard/ProcessTable.h"

namespace corvane::testing::guard {

namespace {

bool namesTestRoot(const std::vector<std::string>& texts, const std::string& rootPrefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
        return text.find(rootPrefix) != std::string::npos;
    });
}

}  // namespace

std::vector<pid_t> leftoversOf(const std::string& mark, pid_t runStarter) {
    const auto table = listProcesses();
    const auto ours = ancestorsOf(::getpid(), table);
    const auto starter = std::find_if(table.begin(), table.end(),
                                      [&](const ProcessEntry& e) { return e.pid == runStarter; });
    const unsigned long long runStart = starter != table.end() ? starter->startTicks : 0;
    // The folders that TempRoot makes.
    const std::string rootPrefix =
        (std::filesystem::temp_directory_path() / "corvane-test-").string();

    std::vector<pid_t> left;
    for (const auto& entry : table) {
        if (entry.ended || std::find(ours.begin(), ours.end(), entry.pid) != ours.end()) {
            continue;
        }
        const auto environment = environmentOf(entry.pid);
        const bool marked =
            std::find(environment.begin(), environment.end(), mark) != environment.end();
        const bool namesRoot =
            entry.startTicks >= runStart && (namesTestRoot(environment, rootPrefix) ||
                                             namesTestRoot(argumentsOf(entry.pid), rootPrefix));
        if (marked || namesRoot) {
            left.push_back(entry.pid);
        }
    }
    return left;
}

}  // namespace corvane::testing::guard
