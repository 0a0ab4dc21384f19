#include "Corvane_Agent/login_plugin/HelperProfileFileWriter.h"

#include <filesystem>
#include <future>
#include <memory>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/login_plugin/GlimtData.h"
#include "Corvane_Agent/login_plugin/LoginPluginLimits.h"
#include "shared/RuvuvuzuError.h"

namespace corvane::login {

Result<bool> HelperProfileFileWriter::prepareFolder() {
    auto folder = dataFolder::ensure(dataFolder::glimt);
    if (!folder) {
        return folder.error();
    }
    return true;
}

Result<std::string> placeLoginFileThroughHelper(HelperProxySource& helper,
                                                const std::string& fileName,
                                                const std::string& content) {
    auto remote = helper.getRemote();
    if (!remote) {
        return remote.error();
    }
    auto reply = std::make_shared<std::promise<Result<std::string>>>();
    auto future = reply->get_future();
    HelperCallOptions options;
    options.timeout = limits::kProfileWriteTimeout;
    remote.value()->placeLoginProfile(
        fileName, content,
        [reply](HelperScriptReply answer) {
            reply->set_value(answer.error ? Result<std::string>(*answer.error)
                                          : textReplyResult(answer));
        },
        options);
    // The helper's own time-out answers first; this bound only guards against a lost reply.
    if (future.wait_for(limits::kProfileWriteTimeout * 2) != std::future_status::ready) {
        return RuvuvuzuError::helperConnection("The helper did not answer in time").toError();
    }
    return future.get();
}

Result<std::string> HelperProfileFileWriter::writeProfile(const std::vector<unsigned char>& bytes) {
    return placeLoginFileThroughHelper(helper_(), GlimtData::kProfileFileName,
                                       std::string(bytes.begin(), bytes.end()));
}

Result<std::monostate> HelperRightFileWriter::writeRightFile(const std::string& rightName,
                                                             const std::string& xml) {
    auto placed = placeLoginFileThroughHelper(helper_(), authdb::rightFixedPath(rightName), xml);
    if (!placed) {
        return placed.error();
    }
    return std::monostate{};
}

}  // namespace corvane::login
