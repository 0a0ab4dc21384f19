// Frames per second of the whole "RS:SA" path (capture, step 20, rotation 0, JPEG) on a 1440×900
// Xvfb, against libjpeg-turbo encoding an already captured and scaled frame of the same output
// size. The target: the whole path within 1.5 times the encoding alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/FrameImage.h"
#include "Corvane_Agent/remote_support/JpegEncoder.h"
#include "Corvane_Agent/remote_support/ScreenStreaming.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/PrivateDisplay.h"

namespace {

using namespace corvane;

class CountingReplies : public remote_support::RemoteReplies {
  public:
    bool isNextGen() const override { return false; }
    void sendBinary(const std::vector<std::uint8_t>& bytes) override { bytes_ += bytes.size(); }
    void sendMessage(remote_support::FlutterMsgType, remote_support::FlutterSubMsgType,
                     const std::string&, const std::string&,
                     const std::vector<std::uint8_t>&) override {}
    remote_support::SessionMediaState* mediaState() override { return &state_; }
    std::size_t bytes_ = 0;

  private:
    remote_support::SessionMediaState state_;
};

testing::PrivateDisplay& frameDisplay() {
    static testing::PrivateDisplay display({"-screen", "0", "1440x900x24"});
    return display;
}

void BM_ScreenFrameWholePath(benchmark::State& state) {
    remote_support::ScreenService service(remote_support::ScreenServiceEnvironment{
        std::make_shared<screen::X11ScreenCapture>(frameDisplay().name()), nullptr});
    CountingReplies replies;
    remote_support::RemoteCommand command;
    command.code = command.text = "RS:SA";
    for (auto _ : state) {
        service.handleScreenCommand(command, replies);
    }
    if (replies.bytes_ == 0) {
        state.SkipWithError("no frame was sent");
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScreenFrameWholePath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenFrameJpegOnly(benchmark::State& state) {
    screen::X11ScreenCapture capture(frameDisplay().name());
    screen::BgraImage captured;
    if (!capture.captureMainScreen(captured)) {
        state.SkipWithError("no capture");
        return;
    }
    screen::BgraImage frame;
    remote_support::scaleImage(captured, 1080, 675, frame);
    for (auto _ : state) {
        benchmark::DoNotOptimize(remote_support::encodeJpeg(frame, 90));
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScreenFrameJpegOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
