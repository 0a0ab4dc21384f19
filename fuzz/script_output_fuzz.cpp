// The checks run over a script's output and other free text: whether a timed-out script's output
// repeats itself, and the trimming of blanks and tabs.
#include <string>

#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace corvane;

void check(std::string_view text) {
    (void)StringUtil::isRepetitiveOutput(text, script_job_limits::kRepetitiveShareThreshold,
                                         script_job_limits::kRepetitiveSimilarityThreshold);
    (void)StringUtil::isRepetitiveOutput(text, 0.2, 1.0);
    const std::string trimmed = StringUtil::trimmedOfBlanksAndTabs(text);
    fuzz::require(StringUtil::trimmedOfBlanksAndTabs(trimmed) == trimmed,
                  "trimmed text has nothing left to trim");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    check(text);
    if (const auto repeated = fuzz::expandRepetition(text)) {
        check(*repeated);
    }
    return 0;
}
