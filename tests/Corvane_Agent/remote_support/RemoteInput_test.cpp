#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/InputService.h"
#include "Corvane_Agent/remote_support/RSUtility.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/input/X11InputEvents.h"
#include "platform/power/LogindSystemPower.h"
#include "platform/process/ProcessRunner.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/Corvane_Agent/remote_support/FrameTestSupport.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"
#include "tests/support/x11/InputProbe.h"

namespace corvane::remote_support {
namespace remote_input_test {

using frame_testing::FrameReplies;
using Probe = corvane::testing::InputProbe;

// Every event as a line, with the clock's milliseconds since the test began for button releases.
class RecordingEvents : public input::InputEvents {
  public:
    explicit RecordingEvents(ManualClock& clock) : clock_(clock), start_(clock.now()) {}
    void moveTo(int x, int y) override {
        lines.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void button(input::MouseButton button, bool down) override {
        lines.push_back(std::string(button == input::MouseButton::left ? "left " : "right ") +
                        (down ? "down" : "up") + " @" + std::to_string(elapsedMs()));
    }
    void wheel(bool up) override { lines.push_back(up ? "wheel up" : "wheel down"); }
    bool key(int code, bool down) override {
        lines.push_back("key " + std::to_string(code) + (down ? " down" : " up"));
        return true;
    }
    long elapsedMs() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count());
    }

    std::vector<std::string> lines;

  private:
    ManualClock& clock_;
    Clock::TimePoint start_;
};

class FakeAudio : public audio::AudioOutput {
  public:
    bool hasOutputDevice() override { return device; }
    std::optional<float> outputVolume() override { return volume; }
    bool setOutputVolume(float value) override {
        written.push_back(value);
        volume = std::clamp(value, 0.0f, 1.0f);
        return true;
    }
    bool device = true;
    std::optional<float> volume;
    std::vector<float> written;
};

RemoteCommand inputCommand(const std::string& text, const std::string& peer = "") {
    RemoteCommand command;
    command.code = text.substr(0, 5);
    command.text = text;
    command.peer = peer;
    return command;
}

TEST(RemoteInputMapping, RelayPointsScaleByTheStoredStep) {
    const struct {
        std::int64_t step;
        double factor;
    } cases[] = {{20, 4.0 / 3.0}, {0, 4.0 / 3.0}, {10, 2.0}, {30, 1.0}, {25, 1.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(RSHelperInput::compressionFactor(c.step), c.factor) << c.step;
    }
}

TEST(RemoteInputMapping, NextGenPointsLandOnTheChosenScreen) {
    corvane::testing::TempRoot root;
    const auto previous = UserDefaults::setStandard(nullptr);
    UserDefaults& defaults = UserDefaults::standard();
    defaults.set("scaleValueX_p1", 2.0);
    defaults.set("scaleValueY_p1", 1.5);
    // The main screen, one left of and below it, one right of and above it.
    const std::vector<screen::ScreenFrame> screens = {
        {0, 0, 1440, 900}, {-1280, -300, 1280, 800}, {1440, 100, 1024, 768}};
    const struct {
        std::int64_t index;
        double x, y;
    } cases[] = {
        // t = 200/720; dx = (t - 1)·8; dy = 300/450·7.
        {0, 200 + (200.0 / 720 - 1) * 8, 300 + 300.0 / 450 * 7},
        // dx = (200/640 - 1)·8 = -5.5; top = 900 - trunc(800 - 300) = 400; dy = 300/400·7.
        {1, 200 - 1280 - 5.5, 400 + 300 + 5.25},
        // dx = (200/512 - 1)·8 = -4.875; top = trunc(900 - 100) - 768 = 32; dy = 300/384·7.
        {2, 200 + 1440 - 4.875, 32 + 300 + 300.0 / 384 * 7},
        // Beyond the list: the point as it came.
        {3, 100, 200},
    };
    for (const auto& c : cases) {
        defaults.set("SelectedScreenForNextGen", c.index);
        const auto point = RSHelperInput::mapPointToSelectedScreen("p1", 100, 200, screens);
        EXPECT_DOUBLE_EQ(point.x, c.x) << c.index;
        EXPECT_DOUBLE_EQ(point.y, c.y) << c.index;
    }
    UserDefaults::setStandard(previous);
}

TEST(RemoteInputMapping, FieldsAndPixelsStayWithinTheScreens) {
    const struct {
        std::string text;
        double x, y;
    } fields[] = {{"RS:HC01000200", 100, 200},
                  {"RS:HC-0101e+1", -10, 10},
                  {"RS:HC 1000200", -1, 200},
                  {"RS:HCab", -1, -1},
                  {"RS:HC+0050x00", 5, -1}};
    for (const auto& c : fields) {
        const auto point = RSHelperInput::pointOf(c.text);
        EXPECT_DOUBLE_EQ(point.x, c.x) << c.text;
        EXPECT_DOUBLE_EQ(point.y, c.y) << c.text;
    }
    const std::vector<screen::ScreenFrame> screens = {{0, 0, 1440, 900}, {-1280, -300, 1280, 800}};
    const struct {
        DisplayPoint point;
        std::pair<int, int> pixel;
    } pixels[] = {
        {{133.4, 266.6}, {133, 267}},
        {{-5000, 5000}, {-1280, 1199}},
        {{NAN, INFINITY}, {-1280, 1199}},
        {{99999, -99999}, {1439, 0}},
    };
    for (const auto& c : pixels) {
        EXPECT_EQ(RSHelperInput::pixelOf(c.point, screens), c.pixel);
    }
}

TEST(RemoteInputKeys, CharacterKeysFollowTheLinkRule) {
    const struct {
        std::int64_t character;
        bool isV2;
        int key;
        bool shift;
    } cases[] = {{'A', false, 0, true},  {'A', true, 0, false},  {'a', false, 0, false},
                 {'!', false, 18, true}, {'!', true, 18, false}, {'.', false, 65, false},
                 {'>', false, 47, true}, {13, false, 76, false}, {0x263A, false, -1, false},
                 {-5, false, -1, false}};
    for (const auto& c : cases) {
        const auto key = RSUtility::keyCode(c.character, c.isV2);
        EXPECT_EQ(key.keyCode, c.key) << c.character;
        EXPECT_EQ(key.shift, c.shift) << c.character;
    }
}

class RemoteInput : public ::testing::Test {
  protected:
    RemoteInput() {
        previousDefaults_ = UserDefaults::setStandard(nullptr);
        InputServiceEnvironment environment;
        environment.helper.events = events_;
        environment.helper.screens = [] {
            return std::vector<screen::ScreenFrame>{{0, 0, 1440, 900}};
        };
        environment.helper.audio = audio_;
        environment.helper.clock = &clock_;
        environment.clock = &clock_;
        environment.power = power::makeLogindSystemPower(
            std::make_shared<process::SystemProcessRunner>(processClock_));
        environment.systemIsInSleepState = [this] { return sleeping_; };
        service_ = std::make_unique<InputService>(std::move(environment));
    }
    ~RemoteInput() override {
        UserDefaults::setStandard(previousDefaults_);
        log_->uninstall();
    }

    void send(const std::string& text, FrameReplies& replies, const std::string& peer = "") {
        service_->handleInputCommand(inputCommand(text, peer), replies);
    }
    std::vector<std::string> take() { return std::exchange(events_->lines, {}); }

    corvane::testing::TempRoot root_;
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    std::shared_ptr<UserDefaults> previousDefaults_;
    ManualClock clock_;
    SystemClock processClock_;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>(clock_);
    std::shared_ptr<FakeAudio> audio_ = std::make_shared<FakeAudio>();
    bool sleeping_ = false;
    std::unique_ptr<InputService> service_;
};

TEST_F(RemoteInput, ClicksCountWithinFourTenthsOfASecond) {
    FrameReplies replies;
    std::vector<int> pairs;
    for (const int gapMs : {0, 100, 100, 100, 500}) {
        clock_.advance(std::chrono::milliseconds(gapMs));
        send("TC:CK01000200", replies);
        const auto lines = take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "move 133,267");
        pairs.push_back(static_cast<int>(lines.size() - 1) / 2);
    }
    EXPECT_EQ(pairs, (std::vector<int>{1, 2, 3, 3, 1}));
    // Every click command clicks, "TC:MV" too.
    clock_.advance(std::chrono::milliseconds(500));
    send("TC:MV00300030", replies);
    EXPECT_EQ(take(), (std::vector<std::string>{"move 40,40", "left down @1300", "left up @1300"}));
}

TEST_F(RemoteInput, RightClicksDragsAndTheWheel) {
    FrameReplies replies;
    UserDefaults::standard().set("screenCompression", std::int64_t{10});
    send("TC:LP00100020", replies);
    EXPECT_EQ(take(), (std::vector<std::string>{"move 20,40", "right down @0", "right up @0"}));
    send("TC:SW123456789012", replies);
    EXPECT_TRUE(take().empty()) << "17 characters do nothing";
    send(
        "TC:SW000000000000"
        "0010002000300040",
        replies);
    EXPECT_EQ(take(), (std::vector<std::string>{"move 20,40", "left down @0", "move 60,80",
                                                "left up @500"}));
    for (const auto& [text, line] :
         std::vector<std::pair<std::string, std::string>>{{"RS:MW0", "wheel up"},
                                                          {"RS:MW1", "wheel down"},
                                                          {"RS:MW-3", "wheel down"},
                                                          {"RS:MW", "wheel down"}}) {
        send(text, replies);
        EXPECT_EQ(take(), std::vector<std::string>{line}) << text;
    }
}

TEST_F(RemoteInput, KeysTypePressAndRelease) {
    FrameReplies relay;
    FrameReplies nextGen(true);
    const struct {
        std::string text;
        bool v2;
        std::vector<std::string> lines;
    } cases[] = {
        {"KB:KY100065", false, {"key 56 down", "key 0 down", "key 0 up", "key 56 up"}},
        {"KB:KY100065", true, {"key 0 down", "key 0 up"}},
        {"KB:KP100065", false, {"key 0 down"}},
        {"KB:KR100065", false, {"key 0 up"}},
        {"KB:KY112", false, {"key 117 down", "key 117 up"}},
        {"KB:KP112", false, {"key 51 down"}},
        {"KB:KY9", false, {"key 48 down", "key 48 up"}},
        {"KB:KY19", false, {"key 126 down", "key 126 up"}},
        {"KB:KY20", false, {"key 125 down", "key 125 up"}},
        {"KB:KY21", false, {"key 123 down", "key 123 up"}},
        {"KB:KY22", false, {"key 124 down", "key 124 up"}},
        {"KB:KY62", false, {"key 49 down", "key 49 up"}},
        {"KB:KY67", false, {"key 51 down", "key 51 up"}},
        {"KB:KY777", false, {}},
        {"KB:KY109786", false, {}},
        {"KB:KPxyz", false, {}},
    };
    for (const auto& c : cases) {
        send(c.text, c.v2 ? nextGen : relay);
        EXPECT_EQ(take(), c.lines) << c.text << (c.v2 ? " V2" : "");
    }
    // Each session's log says once that keys came, and nothing of them: no line per key gives
    // away the length or rhythm of typed text.
    std::vector<std::string> keyLines;
    for (const auto& entry : log_->entries()) {
        if (entry.message.find("[Keys]") != std::string::npos) {
            keyLines.push_back(entry.message);
        }
    }
    EXPECT_EQ(keyLines, std::vector<std::string>(2, "[Keys] Keyboard input received"));
}

TEST_F(RemoteInput, PressedKeysAreKeptForTheSessionToRelease) {
    FrameReplies replies;
    send("KB:KP60", replies);
    send("KB:KP100065", replies);
    send("KB:KR100065", replies);
    EXPECT_EQ(replies.state.pressedKeys, (std::set<int>{56}));
    service_->keyUp(56);
    EXPECT_EQ(events_->lines.back(), "key 56 up");
}

TEST_F(RemoteInput, PowerKeyHoldsIdleOffWhileDisplaysSleepAndElseSuspendsThroughLogind) {
    corvane::testing::LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    FrameReplies replies;
    sleeping_ = true;
    std::size_t heldMeanwhile = 0;
    clock_.callAt(clock_.now() + std::chrono::seconds(1),
                  [&] { heldMeanwhile = logind.inhibitors(); });
    const auto before = clock_.now();
    send("KB:KY26", replies);
    EXPECT_EQ(clock_.now() - before, std::chrono::seconds(2));
    EXPECT_EQ(heldMeanwhile, 1u);
    EXPECT_EQ(logind.inhibitors(), 0u);

    sleeping_ = false;
    send("KB:KY26", replies);
    auto calls = logind.calls();
    std::erase(calls, "ListInhibitors");
    EXPECT_EQ(calls, (std::vector<std::string>{"Inhibit", "Suspend"}));
}

TEST_F(RemoteInput, VolumeKeysStayWithinRangeAndNeedADevice) {
    FrameReplies replies;
    const struct {
        bool device;
        std::optional<float> volume;
        const char* key;
        std::vector<float> written;
    } cases[] = {
        {true, 0.5f, "KB:KY24", {0.6f}},  {true, 0.95f, "KB:KY24", {1.0f}},
        {true, 0.05f, "KB:KY25", {0.0f}}, {true, std::nullopt, "KB:KY24", {0.1f}},
        {false, 0.5f, "KB:KY24", {}},
    };
    for (const auto& c : cases) {
        audio_->device = c.device;
        audio_->volume = c.volume;
        audio_->written.clear();
        send(c.key, replies);
        ASSERT_EQ(audio_->written.size(), c.written.size()) << c.key;
        for (std::size_t i = 0; i < c.written.size(); ++i) {
            EXPECT_NEAR(audio_->written[i], c.written[i], 1e-6);
        }
    }
}

TEST_F(RemoteInput, DisplaySizeStoresPositiveFactorsOnly) {
    FrameReplies replies(true);
    send("RS:UD08000450", replies, "p1");
    UserDefaults& defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.real("scaleValueX_p1"), 1.8);
    EXPECT_EQ(defaults.real("scaleValueY_p1"), 2.0);
    EXPECT_TRUE(
        log_->has(LogLevel::INFO,
                  "[MSE] Screen size w: 1440.000000 h: 900.000000 scaleValue: scaleValue_p1"));
    for (const char* text :
         {"RS:UD00000450", "RS:UD08000000", "RS:UD-0100450", "RS:UDabcd0450", "RS:UD0800"}) {
        send(text, replies, "p1");
        EXPECT_EQ(defaults.real("scaleValueX_p1"), 1.8) << text;
        EXPECT_EQ(defaults.real("scaleValueY_p1"), 2.0) << text;
    }
}

// The events reach the X server: the pointer moves, a window with the focus gets the clicks, the
// wheel and the keys.
TEST(RemoteInputOnX11, EventsReachTheDisplay) {
    corvane::testing::TempRoot root;
    const auto previous = UserDefaults::setStandard(nullptr);
    corvane::testing::PrivateDisplay display({"-screen", "0", "1440x900x24"});
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    Probe probe(display.name());
    ASSERT_TRUE(probe.connected());
    probe.openWindow();
    ManualClock clock;
    const auto capture = std::make_shared<screen::X11ScreenCapture>(display.name());
    InputServiceEnvironment environment;
    environment.helper.events = std::make_shared<input::X11InputEvents>(display.name());
    environment.helper.screens = [capture] { return capture->screens(); };
    environment.helper.clock = &clock;
    environment.clock = &clock;
    InputService service(std::move(environment));
    FrameReplies replies;

    service.handleInputCommand(inputCommand("RS:HC01000200"), replies);
    EXPECT_EQ(probe.pointer(), (std::pair<int, int>{133, 267}));
    service.handleInputCommand(inputCommand("TC:CK00300030"), replies);
    service.handleInputCommand(inputCommand("TC:LP00300030"), replies);
    service.handleInputCommand(inputCommand("RS:MW0"), replies);
    service.handleInputCommand(inputCommand("KB:KY100065"), replies);
    service.handleInputCommand(inputCommand("KB:KY112"), replies);
    using Kind = Probe::Event::Kind;
    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::buttonPress, "1"},      {Kind::buttonRelease, "1"}, {Kind::buttonPress, "3"},
        {Kind::buttonRelease, "3"},    {Kind::buttonPress, "4"},   {Kind::buttonRelease, "4"},
        {Kind::keyPress, "Shift_L"},   {Kind::keyPress, "a"},      {Kind::keyRelease, "a"},
        {Kind::keyRelease, "Shift_L"}, {Kind::keyPress, "Delete"}, {Kind::keyRelease, "Delete"},
    };
    const auto events = probe.events(expected.size());
    std::vector<std::pair<Kind, std::string>> seen;
    for (const auto& event : events) {
        seen.emplace_back(event.kind, event.detail);
    }
    EXPECT_EQ(seen, expected);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().x, 40);
    EXPECT_EQ(events.front().y, 40);
    UserDefaults::setStandard(previous);
}

}  // namespace remote_input_test
}  // namespace corvane::remote_support
