#include "Corvane_Agent/remote_support/RSHelperInput.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::remote_support {

namespace {

constexpr int kShiftKey = 56;
// X coordinates are 16-bit: the bounds when there is no screen list.
constexpr double kLargestCoordinate = 32767;

// One four-character number of a pointer command: C-locale decimal with an optional sign; -1 when
// the field is anything else.
double coordinateOf(std::string_view field) {
    if (field.empty() || field.front() == ' ') {
        return -1.0;
    }
    std::string_view number = field;
    if (number.front() == '+') {
        number.remove_prefix(1);
        if (number.empty() || number.front() == '-' || number.front() == '+') {
            return -1.0;
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) {
        return -1.0;
    }
    return value;
}

}  // namespace

RSHelperInput::RSHelperInput(RSHelperInputEnvironment environment)
    : environment_(std::move(environment)) {}

double RSHelperInput::compressionFactor(std::int64_t storedStep) {
    if (storedStep == 20 || storedStep == 0) {
        return 1.3333333333333333;
    }
    return storedStep == 10 ? 2.0 : 1.0;
}

DisplayPoint RSHelperInput::mapPointToSelectedScreen(
    const std::string& peerID, double x, double y,
    const std::vector<screen::ScreenFrame>& screens) {
    const UserDefaults& defaults = UserDefaults::standard();
    const double sx = defaults.real("scaleValueX_" + peerID).value_or(0);
    const double sy = defaults.real("scaleValueY_" + peerID).value_or(0);
    const std::int64_t index = defaults.integer("SelectedScreenForNextGen").value_or(0);
    if (index < 0 || static_cast<std::uint64_t>(index) >= screens.size()) {
        return {x, y};
    }
    const auto& frame = screens[static_cast<std::size_t>(index)];
    const double t = x * sx / (frame.width * 0.5);
    const double dx = (t - 1) * 8;
    const double dy = y * sy / (frame.height * 0.5) * 7;
    const double mappedX = x * sx + frame.x + dx;
    if (index == 0) {
        return {mappedX, y * sy + frame.y + dy};
    }
    const double mainHeight = screens.front().height;
    const double top = frame.y < 0 ? std::trunc(mainHeight) - std::trunc(frame.height + frame.y)
                                   : std::trunc(mainHeight - frame.y) - std::trunc(frame.height);
    return {mappedX, top + std::trunc(y * sy) + dy};
}

DisplayPoint RSHelperInput::pointOf(std::string_view text) {
    if (text.size() < 8) {
        return {-1.0, -1.0};
    }
    const auto fields = text.substr(text.size() - 8);
    return {coordinateOf(fields.substr(0, 4)), coordinateOf(fields.substr(4, 4))};
}

std::pair<int, int> RSHelperInput::pixelOf(DisplayPoint point,
                                           const std::vector<screen::ScreenFrame>& screens) {
    double left = 0, top = 0, right = kLargestCoordinate, bottom = kLargestCoordinate;
    if (!screens.empty()) {
        // The screens' bounds in global display coordinates (y down from the main screen's top).
        const double mainHeight = screens.front().height;
        left = top = kLargestCoordinate;
        right = bottom = -kLargestCoordinate;
        for (const auto& frame : screens) {
            const double frameTop = mainHeight - (frame.y + frame.height);
            left = std::min(left, frame.x);
            top = std::min(top, frameTop);
            right = std::max(right, frame.x + frame.width - 1);
            bottom = std::max(bottom, frameTop + frame.height - 1);
        }
        left = std::clamp(left, -kLargestCoordinate, kLargestCoordinate);
        top = std::clamp(top, -kLargestCoordinate, kLargestCoordinate);
        right = std::clamp(right, left, kLargestCoordinate);
        bottom = std::clamp(bottom, top, kLargestCoordinate);
    }
    const auto kept = [](double value, double low, double high) {
        return std::isnan(value) ? low : std::clamp(std::round(value), low, high);
    };
    return {static_cast<int>(kept(point.x, left, right)),
            static_cast<int>(kept(point.y, top, bottom))};
}

std::vector<screen::ScreenFrame> RSHelperInput::screens() const {
    return environment_.screens ? environment_.screens() : std::vector<screen::ScreenFrame>{};
}

void RSHelperInput::moveToMapped(bool nextGen, const std::string& peerID, double x, double y) {
    const auto list = screens();
    DisplayPoint point{x, y};
    if (nextGen) {
        point = mapPointToSelectedScreen(peerID, x, y, list);
    } else {
        const double factor =
            compressionFactor(UserDefaults::standard().integer("screenCompression").value_or(0));
        point = {x * factor, y * factor};
    }
    const auto [pixelX, pixelY] = pixelOf(point, list);
    environment_.events->moveTo(pixelX, pixelY);
}

void RSHelperInput::mouseClick(int clickCount, bool nextGen, const std::string& peerID, double x,
                               double y) {
    moveToMapped(nextGen, peerID, x, y);
    // A click of state n is the down/up pair posted n times.
    for (int click = 0; click < clickCount; ++click) {
        environment_.events->button(input::MouseButton::left, true);
        environment_.events->button(input::MouseButton::left, false);
    }
}

void RSHelperInput::rightClick(bool nextGen, const std::string& peerID, double x, double y) {
    moveToMapped(nextGen, peerID, x, y);
    environment_.events->button(input::MouseButton::right, true);
    environment_.events->button(input::MouseButton::right, false);
}

void RSHelperInput::handleDrag(std::string_view text, bool nextGen, const std::string& peerID) {
    const DisplayPoint start = pointOf(text.substr(0, std::min<std::size_t>(8, text.size())));
    const DisplayPoint end = pointOf(text);
    mouseDrag(nextGen, peerID, start.x, start.y, end.x, end.y);
}

void RSHelperInput::mouseDrag(bool nextGen, const std::string& peerID, double x1, double y1,
                              double x2, double y2) {
    moveToMapped(nextGen, peerID, x1, y1);
    environment_.events->button(input::MouseButton::left, true);
    moveToMapped(nextGen, peerID, x2, y2);
    environment_.clock->sleepFor(limits::kMouseDragHold);
    environment_.events->button(input::MouseButton::left, false);
}

void RSHelperInput::scroll(bool up) {
    environment_.events->wheel(up);
}

void RSHelperInput::postKey(int keyCode, bool shift) {
    if (keyCode == -1) {
        return;
    }
    if (shift) {
        environment_.events->key(kShiftKey, true);
    }
    environment_.events->key(keyCode, true);
    environment_.events->key(keyCode, false);
    if (shift) {
        environment_.events->key(kShiftKey, false);
    }
}

void RSHelperInput::keyEvent(int keyCode, bool down) {
    environment_.events->key(keyCode, down);
}

void RSHelperInput::changeVolume(float delta) {
    if (!environment_.audio || !environment_.audio->hasOutputDevice()) {
        LOG_INFO("Volume not changed: there is no output device");
        return;
    }
    const float current = environment_.audio->outputVolume().value_or(0.0f);
    // Kept within 0…1 here too: the sum must not reach the device out of range.
    const float wanted = current + delta;
    environment_.audio->setOutputVolume(std::isnan(wanted) ? 0.0f : std::clamp(wanted, 0.0f, 1.0f));
}

}  // namespace corvane::remote_support
