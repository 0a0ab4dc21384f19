#include "Corvane_Agent/remote_support/ScreenStreaming.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/remote_support/FrameImage.h"
#include "Corvane_Agent/remote_support/JpegEncoder.h"
#include "Corvane_Agent/remote_support/RSUtility.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/syslog/SystemLog.h"

namespace corvane::remote_support {

namespace {

constexpr const char* kCompressionKey = "screenCompression";
constexpr const char* kRotationKey = "screenRotation";
constexpr const char* kSelectedScreenKey = "SelectedScreenForNextGen";
// "RS:JG" and seven digits of length: the header of every frame under 10 MB.
constexpr std::size_t kFrameHeaderBytes = 12;

std::vector<std::uint8_t> screenBytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

int storedScreenSetting(const char* key) {
    const auto value = UserDefaults::standard().integer(key).value_or(0);
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

}  // namespace

std::string frameHeader(std::size_t length) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%07zu", length);
    return std::string("RS:JG") + digits;
}

ScreenService::ScreenService(ScreenServiceEnvironment environment)
    : environment_(std::move(environment)) {
    if (!environment_.encode) {
        environment_.encode = appendJpeg;
    }
}

SessionMediaState& ScreenService::stateOf(RemoteReplies& replies) {
    SessionMediaState* state = replies.mediaState();
    if (state == nullptr) {
        state = &sharedState_;
    }
    if (!state->screenStarted) {
        state->screenStarted = true;
        // A relay session starts with the stored step (20 when none) and rotation; the V2 link
        // with its own step and no rotation.
        if (!replies.isNextGen()) {
            const int stored = storedScreenSetting(kCompressionKey);
            state->screenCompression = stored != 0 ? stored : 20;
            state->screenRotation = storedScreenSetting(kRotationKey);
        }
    }
    return *state;
}

void ScreenService::handleScreenCommand(const RemoteCommand& command, RemoteReplies& replies) {
    if (command.subType == FlutterSubMsgType::RemoteSupportScreenInfo) {
        getSelectedScreenToNSU(command.text);
        return;
    }
    SessionMediaState& state = stateOf(replies);
    if (command.code == "RS:SU") {
        const int stored = storedScreenSetting(kCompressionKey);
        char parameters[64];
        std::snprintf(parameters, sizeof parameters, "RS:SI05%02d%03d", stored != 0 ? stored : 20,
                      storedScreenSetting(kRotationKey));
        replies.sendBinary(screenBytesOf(parameters));
        startSendingScreen(state, replies);
    } else if (command.code == "RS:SA") {
        startSendingScreen(state, replies);
    } else if (command.code == "RS:RT" || command.code == "RS:CR") {
        const auto value = RSUtility::numberFromLastCharacters(
            command.text, static_cast<int>(command.text.size()) - 5);
        if (value == -1) {
            return;
        }
        const bool rotation = command.code == "RS:RT";
        UserDefaults::standard().set(rotation ? kRotationKey : kCompressionKey, PlistValue(value));
        (rotation ? state.screenRotation : state.screenCompression) =
            static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
    }
}

const screen::BgraImage* ScreenService::getImage(SessionMediaState& state) {
    const auto changed =
        environment_.capture ? environment_.capture->captureMainScreen(captured_) : std::nullopt;
    if (!changed) {
        scaled_ = {};
        return nullptr;
    }
    auto width = static_cast<float>(captured_.width);
    auto height = static_cast<float>(captured_.height);
    systemlog::info("CGImage : Width:" + std::to_string(width) +
                    "   Height:" + std::to_string(height));
    const auto screens = environment_.capture->screens();
    if (!screens.empty() && (screens.front().width != width || screens.front().height != height)) {
        width = static_cast<float>(screens.front().width);
        height = static_cast<float>(screens.front().height);
        systemlog::info("Updated : Width:" + std::to_string(width) +
                        "   Height:" + std::to_string(height));
    }
    LOG_INFO("Image Before Calculation Width=" + std::to_string(width) +
             " Height=" + std::to_string(height));
    const auto geometry =
        frameGeometry(width, height, state.screenCompression, state.screenRotation);
    if (geometry.jpegFactor) {
        state.compressionlevel = *geometry.jpegFactor;
    }
    if (geometry.width <= 0 || geometry.height <= 0) {
        return nullptr;
    }
    // The last frame's picture at the same sizes needs only the rows that changed on screen.
    const int scaledWidth = std::max(geometry.width, geometry.height);
    const int scaledHeight = std::min(geometry.width, geometry.height);
    const bool sameSizes = scaled_.width == scaledWidth && scaled_.height == scaledHeight &&
                           scaledFrom_.width == captured_.width &&
                           scaledFrom_.height == captured_.height;
    if (sameSizes) {
        rescaleRows(captured_, *changed, scaled_);
    } else {
        scaleImage(captured_, scaledWidth, scaledHeight, scaled_);
        scaledFrom_ = {captured_.width, captured_.height};
    }
    return &turnFrame(scaled_, geometry.width, geometry.height, state.screenRotation, turned_);
}

bool ScreenService::startSendingScreen(SessionMediaState& state, RemoteReplies& replies) {
    const screen::BgraImage* image = getImage(state);
    if (image == nullptr) {
        return false;
    }
    LOG_INFO("Image After Calucation Width=" + std::to_string(image->width) +
             " Height=" + std::to_string(image->height));
    // The JPEG goes straight after room for the header, in the buffer every frame reuses.
    frameBytes_.assign(kFrameHeaderBytes, 0);
    if (!environment_.encode(*image, jpegQuality(state.compressionlevel), frameBytes_)) {
        LOG_INFO("Screen frame not sent: the JPEG encoding failed");
        return false;
    }
    const std::string header = frameHeader(frameBytes_.size() - kFrameHeaderBytes);
    frameBytes_.insert(frameBytes_.begin(), header.size() - kFrameHeaderBytes, 0);
    std::copy(header.begin(), header.end(), frameBytes_.begin());
    replies.sendBinary(frameBytes_);
    return true;
}

void ScreenService::getSelectedScreenToNSU(const std::string& message) {
    const auto start = message.find("FR:SI");
    if (start == std::string::npos) {
        return;
    }
    nlohmann::json record;
    try {
        record = json_reader::parseOrThrow(std::string_view(message).substr(start + 5));
        if (!record.is_object()) {
            throw std::runtime_error("the screen information is not an object");
        }
        for (const char* key : {"totalScreenDimension", "currentScreenDimension"}) {
            if (!record.contains(key) || !record.at(key).is_string()) {
                throw std::runtime_error(std::string("no text under \"") + key + "\"");
            }
        }
    } catch (const std::exception& error) {
        LOG_INFO("[V2 REMOTE] Error decoding JSON: " + RSUtility::errorWithoutInput(error));
        return;
    }
    // The viewer's record is logged by its shape only: its content is the viewer's to choose.
    LOG_INFO("[V2 REMOTE] Screen Info: " +
             json_reader::describe(record, message.size() - start - 5));
    if (const auto index =
            StringUtil::wholeNumber(record.at("currentScreenDimension").get<std::string>())) {
        UserDefaults::standard().set(kSelectedScreenKey, PlistValue(*index));
    }
}

}  // namespace corvane::remote_support
