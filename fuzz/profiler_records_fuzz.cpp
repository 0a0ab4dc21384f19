// The system profiler's hardware and graphics reports: any text either decodes into a record that
// encodes and decodes back to itself, or fails as a whole.
#include <string>

#include "Corvane_Agent/inventory/DisplayAndGPUInfo.h"
#include "Corvane_Agent/inventory/SystemDataInfo.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <typename Record>
void roundTrip(std::string_view text) {
    const auto decoded = Record::decode(text);
    if (!decoded.ok()) {
        return;
    }
    const auto again = Record::decode(decoded.value().encode().dump());
    corvane::fuzz::require(again.ok() && again.value() == decoded.value(),
                           "an encoded record decodes back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = corvane::fuzz::textOf(data, size);
    roundTrip<corvane::inventory::SystemDataInfo>(text);
    roundTrip<corvane::inventory::DisplayAndGPUInfo>(text);
    return 0;
}
