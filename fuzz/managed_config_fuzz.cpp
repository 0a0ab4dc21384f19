// The managed configuration a server's profile installs: its JSON decoded into the typed models,
// and the property-list form through the conversions the agent digests, compares and logs.
#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/ManageConfigModel.h"
#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "fuzz/FuzzSupport.h"
#include "platform/defaults/PlistFile.h"

namespace {

using namespace corvane;

void decodeModels(const nlohmann::json& object) {
    const auto model = managed_config::decodeManageConfigModel(object);
    for (const char* base : {"https://store.example.com/", ""}) {
        (void)model.CorvaneAppStore.appStoreURLText(base);
        (void)model.CorvaneAppStore.appStoreURL(base);
    }
    if (!object.is_object() || object.empty()) {
        fuzz::require(model == managed_config::defaultConfiguration(),
                      "an empty configuration decodes to the defaults");
    }
}

void convertPlist(const PlistValue& value) {
    std::string checksum;
    ManagedConfigUtil::calculateMD5ChecksumOfValue(value, checksum);
    fuzz::require(checksum.empty() || checksum.size() == 32, "a digest is 32 hexadecimal digits");
    const auto json = ManagedConfigUtil::toJSON(value);
    if (json) {
        decodeModels(json.value());
    }
    if (const auto* dictionary = value.getIf<PlistDictionary>()) {
        (void)ManagedConfigUtil::redactedDescription(*dictionary);
        (void)ManagedConfigUtil::digestText(*dictionary);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::textOf(data, size);
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_discarded()) {
        decodeModels(json);
    }
    if (const auto plist = parsePlist(bytes)) {
        convertPlist(plist.value());
    }
    return 0;
}
