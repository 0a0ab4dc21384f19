#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"

namespace corvane {

namespace {}  // namespace

std::optional<Url> Utility::getURL(ServerURLKind of, const std::string& serverPath,
                                   const std::string& customerID, const std::string& vendorid,
                                   const std::string& deviceName, const std::string& groupID,
                                   const std::string& qrID) {
    LOG_INFO("getURL called with ->  serverPath: " + serverPath + " , customerID: " + customerID +
             " , vendorid: " + vendorid + " , deviceName: " + deviceName +
             " , groupID: " + groupID + " ");
    std::string plain = serverPath;
    std::string encoded = Url::percentEncodedForQuery(serverPath);
    const auto fixed = [&](std::string_view text) {
        plain += text;
        encoded += Url::percentEncodedForQuery(text);
    };
    const auto value = [&](std::string_view text) {
        plain += text;
        encoded += Url::percentEncodedForQueryValue(text);
    };
    if (of == ServerURLKind::vornService) {
        fixed("/vornservice");
    } else {
        fixed("/Windows/View/WindowsEnroll.html?id=");
        value(customerID);
        fixed("&appru=abc&platform=ios&vendorid=");
        value(vendorid);
        fixed("&OSType=macOS");
        for (const auto& [key, text] :
             {std::pair{"&devicename=", &deviceName}, std::pair{"&groupid=", &groupID},
              std::pair{"&QRCodeId=", &qrID}}) {
            if (!text->empty()) {
                fixed(key);
                value(*text);
            }
        }
        fixed("&agentversion=");
        value(HardwareUtil::getAppVersion());
    }
    LOG_INFO("getURL before encode", plain);
    LOG_INFO("getURL will return: " + encoded + " ");
    return Url::parse(encoded);
}

}  // namespace corvane
