// Frames per second of the whole "RS:SA" path (capture, step 20, rotation 0, JPEG) on a 1440×900
// Xvfb, against libjpeg-turbo encoding an already captured and scaled frame of the same output
// size. The target: the whole path within 1.5 times the encoding alone. The path reads and scales
// only what changed on screen, so it is measured twice: on a still screen, and on one drawn again
// all over, the same picture, before every frame (the drawing itself not timed).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/FrameImage.h"
#include "Corvane_Agent/remote_support/JpegEncoder.h"
#include "Corvane_Agent/remote_support/ScreenStreaming.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/x11/InputProbe.h"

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

// A desktop-like picture, the same for every benchmark: tiles of many colours crossed by thin
// lines, which the JPEG encoding finds about as busy as windows of text.
std::vector<testing::InputProbe::Fill> busyScreen() {
    std::vector<testing::InputProbe::Fill> fills;
    std::uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int y = 0; y < 900; y += 30) {
        for (int x = 0; x < 1440; x += 40) {
            fills.push_back({next() & 0xffffff, x, y, 40, 30});
        }
    }
    for (int y = 3; y < 900; y += 7) {
        fills.push_back({next() & 0xffffff, static_cast<int>(next() % 720), y, 700, 1});
    }
    return fills;
}

testing::PrivateDisplay& frameDisplay() {
    static testing::PrivateDisplay display({"-screen", "0", "1440x900x24"});
    static const bool painted = [] {
        testing::InputProbe(display.name()).fillRoot(busyScreen());
        return true;
    }();
    (void)painted;
    return display;
}

void BM_ScreenFrameWholePath(benchmark::State& state) {
    const bool repainted = state.range(0) != 0;
    remote_support::ScreenService service(remote_support::ScreenServiceEnvironment{
        std::make_shared<screen::X11ScreenCapture>(frameDisplay().name()), nullptr});
    testing::InputProbe painter(frameDisplay().name());
    CountingReplies replies;
    remote_support::RemoteCommand command;
    command.code = command.text = "RS:SA";
    const auto screen = busyScreen();
    for (auto _ : state) {
        if (repainted) {
            state.PauseTiming();
            painter.fillRoot(screen);
            state.ResumeTiming();
        }
        service.handleScreenCommand(command, replies);
    }
    if (replies.bytes_ == 0) {
        state.SkipWithError("no frame was sent");
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScreenFrameWholePath)
    ->ArgName("repainted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
