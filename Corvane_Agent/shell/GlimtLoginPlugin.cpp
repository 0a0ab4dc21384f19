#include "Corvane_Agent/shell/GlimtLoginPlugin.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/login_plugin/SectionValues.h"
#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"

namespace corvane::shell {

namespace {

constexpr const char* kSectionKey = "GlimtConfig";
constexpr int kEnrolled = 1;

}  // namespace

GlimtLoginPlugin::GlimtLoginPlugin(std::shared_ptr<login::GlimtData> glimtData,
                                   LoginPluginSectionServices services,
                                   std::shared_ptr<LoginPluginHostNameAndAccess> rest)
    : glimtData_(std::move(glimtData)), services_(std::move(services)), rest_(std::move(rest)) {}

void GlimtLoginPlugin::checkOSLoginProfileDataExist(const PlistDictionary& configuration) {
    const auto section = configuration.find(kSectionKey);
    if (section != configuration.end()) {
        std::string digest;
        ManagedConfigDispatcher::calculateMD5Checksum(section->second, digest);
        const std::string applied = glimtData_->glimtCheckSum();
        if (digest.empty() || digest == applied || !glimtData_->isSessionActive() ||
            services_.enrollmentState() != kEnrolled) {
            return;
        }
        LOG_INFO("[AUTH] Glimt Config checksum not matched");
        LOG_INFO("[AUTH] Glimt chksumFromNsu:- " + applied + "\ncalculatedChksum:- " + digest);
        glimtData_->setGlimtCheckSum(digest);
        parseOSLoginProfileData(section->second, digest);
        return;
    }
    const auto profile = glimtData_->getProfileData(false);
    const bool traceLeft = profile.enableOSLogin || !glimtData_->glimtCheckSum().empty() ||
                           !glimtData_->getProfileData(false).checksum.empty();
    if (!traceLeft) {
        return;
    }
    LOG_INFO("[AUTH] GlimtConfig removed from NSE, removing OSLogin config");
    glimtData_->setGlimtCheckSum("");
    glimtData_->updateGlobalInfo("");
    services_.setupOSConfiguration(false, 0);
}

void GlimtLoginPlugin::parseOSLoginProfileData(const PlistValue& glimtConfigDatas,
                                               const std::string& checksum) {
    LOG_INFO("[AUTH] Parsing GlimtConfig data from profile");
    const auto* section = glimtConfigDatas.getIf<PlistDictionary>();
    if (section == nullptr) {
        LOG_INFO("[AUTH] Glimt Settings removed from profile");
        glimtData_->updateGlobalInfo("");
        services_.setupOSConfiguration(false, 0);
        recordApplied(checksum);
        return;
    }
    glimtData_->updateGlobalInfo(login::textValue(*section, "serverURL").value_or(""));
    glimtData_->parseBrandingDatas(*section);
    glimtData_->parseConditionalDatas(*section);
    glimtData_->parseOtherDataFromConfig(*section, checksum);
    services_.setupOSConfiguration(true, 0);
    services_.checkServiceAccountState();
    services_.checkItsAnOSLoginCompliance();

    const std::string stored = glimtData_->getProfileData(false).checksum;
    if (stored != checksum && !stored.empty()) {
        services_.hideExistingIDPUsers();
    } else {
        LOG_INFO("[AUTH] Glimt Settings checksum matched");
    }

    recordApplied(checksum);
}

void GlimtLoginPlugin::recordApplied(const std::string& checksum) {
    // The new digest goes into the file, the cache and glimtCheckSum alike, so that the next
    // check (or a reader's getProfileData) does not bring the old one back and rerun the intake.
    login::ProfileData applied;
    if (auto loaded = glimtData_->loadProfileData()) {
        applied = std::move(*loaded);
    } else {
        applied.clearIDPRecord = true;
    }
    applied.checksum = checksum;
    glimtData_->saveProfileData(applied);
    glimtData_->setCachedProfileData(applied);
    glimtData_->setGlimtCheckSum(checksum);
}

void GlimtLoginPlugin::createGlimtData() {
    std::call_once(started_, [this] { glimtData_->start(); });
}

std::optional<ProfileData> GlimtLoginPlugin::getProfileData(bool reload) {
    return glimtData_->getProfileData(reload);
}

std::optional<ProfileData> GlimtLoginPlugin::loadProfileData() {
    return glimtData_->loadProfileData();
}

std::optional<std::string> GlimtLoginPlugin::saveProfileData(const ProfileData& profile) {
    return glimtData_->saveProfileData(profile);
}

void GlimtLoginPlugin::setGlimtCheckSum(const std::string& checksum) {
    glimtData_->setGlimtCheckSum(checksum);
}

void GlimtLoginPlugin::removeOSLoginConfig() {
    glimtData_->removeOSLoginConfig();
}

bool GlimtLoginPlugin::updateHostNameUsingOSLoginProfile() {
    return rest_->updateHostNameUsingOSLoginProfile();
}

bool GlimtLoginPlugin::hostNameConfigAllowsRefresh() {
    return rest_->hostNameConfigAllowsRefresh();
}

void GlimtLoginPlugin::refreshIDPUserName(std::function<void()> completion) {
    rest_->refreshIDPUserName(std::move(completion));
}

void GlimtLoginPlugin::checkHostNameStatusAndUpdateToSever() {
    rest_->checkHostNameStatusAndUpdateToSever();
}

void GlimtLoginPlugin::saveTimerState() {
    rest_->saveTimerState();
}

void GlimtLoginPlugin::saveCACheckTimerState() {
    rest_->saveCACheckTimerState();
}

void GlimtLoginPlugin::invalidateConditionalAccessTimer() {
    rest_->invalidateConditionalAccessTimer();
}

}  // namespace corvane::shell
