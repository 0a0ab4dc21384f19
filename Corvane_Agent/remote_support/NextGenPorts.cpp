#include <sstream>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"

namespace corvane::remote_support {
namespace {

// lsof prints nine columns, NAME last; "(LISTEN)" may follow as a tenth.
constexpr std::size_t kLsofColumns = 9;
constexpr std::size_t kUserColumn = 2;

std::vector<std::string> columnsOf(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> columns;
    for (std::string column; stream >> column;) {
        columns.push_back(std::move(column));
    }
    return columns;
}

// The text after the last ":" of the last column holding one; empty pieces between colons count
// for nothing, so "host:5000:" still gives "5000".
std::optional<std::string> portIn(const std::vector<std::string>& columns) {
    for (auto column = columns.rbegin(); column != columns.rend(); ++column) {
        if (column->find(':') == std::string::npos) {
            continue;
        }
        std::string last;
        std::istringstream pieces(*column);
        for (std::string piece; std::getline(pieces, piece, ':');) {
            if (!piece.empty()) {
                last = piece;
            }
        }
        return last;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> NextGenUtility::getPortFromResults(const std::vector<std::string>& lines,
                                                              const std::string& username) {
    for (const std::string& line : lines) {
        if (line.find("Corvane") == std::string::npos || line.find("LISTEN") == std::string::npos) {
            continue;
        }
        const std::vector<std::string> columns = columnsOf(line);
        if (columns.size() < kLsofColumns) {
            LOG_INFO("[V2 REMOTE] Skipping line due to insufficient components: " + line);
            continue;
        }
        const std::optional<std::string> port = portIn(columns);
        if (columns[kUserColumn] == username && port) {
            return port;
        }
    }
    return std::nullopt;
}

}  // namespace corvane::remote_support
