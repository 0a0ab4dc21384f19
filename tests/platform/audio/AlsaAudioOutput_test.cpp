#include "platform/audio/AlsaAudioOutput.h"

#include <gtest/gtest.h>

namespace corvane::audio {
namespace {

// A card that does not exist stands for a machine without sound: no device, no volume, and a
// write that reports its failure instead of reaching anything.
TEST(AlsaAudioOutputTest, WithoutACardThereIsNoDeviceAndNothingIsWritten) {
    AlsaAudioOutput output("hw:CorvaneNoSuchCard");
    EXPECT_FALSE(output.hasOutputDevice());
    EXPECT_EQ(output.outputVolume(), std::nullopt);
    EXPECT_FALSE(output.setOutputVolume(0.5f));
}

}  // namespace
}  // namespace corvane::audio
