#include <utility>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/script_jobs/FileTransferManager.h"
#include "Corvane_Agent/server/MDMService.h"

namespace corvane {

FileTransferServices FileTransferServices::agentServices() {
    FileTransferServices services;
    services.session.label = "file-transfer";
    services.postDeviceService = [](const std::string& xml, const std::string& sourceFunction,
                                    PostCompletion completion) {
        MDMService::shared().post(MDMService::kDeviceServicesEndpoint, xml, sourceFunction,
                                  std::move(completion));
    };
    services.settings = &Utility::getValue;
    services.freeDiskSpace = [](const std::filesystem::path& folder) {
        return CustomFileManager::freeDiskSpace(folder);
    };
    services.dataFolderURL = &Utility::dataFolderURL;
    services.stagingFolder = &CustomFileManager::temporaryDirectory;
    services.helper = &HelperRemote::shared();
    return services;
}

}  // namespace corvane
