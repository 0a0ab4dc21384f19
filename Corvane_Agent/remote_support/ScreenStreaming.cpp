#include "Corvane_Agent/remote_support/ScreenStreaming.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <limits>

#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/remote_support/JpegEncoder.h"
#include "Corvane_Agent/remote_support/RSUtility.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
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
    : environment_(std::move(environment)),
      scalingWorker_(DispatchQueue::serial("screen scaling")) {}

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

// Captures the screen and, for a frame of some size, readies scaled_ for its picture.
std::optional<ScreenService::Capture> ScreenService::captureFrame(SessionMediaState& state) {
    const auto taken =
        environment_.capture ? environment_.capture->captureMainScreenInPlace() : std::nullopt;
    if (!taken) {
        return std::nullopt;
    }
    // The frame has the screen's size, which may differ from the picture's.
    const auto geometry = frameGeometry(static_cast<float>(taken->screen.width),
                                        static_cast<float>(taken->screen.height),
                                        state.screenCompression, state.screenRotation);
    if (geometry.jpegFactor) {
        state.compressionlevel = *geometry.jpegFactor;
    }
    Capture capture{*taken, geometry, {}};
    if (!capture.sized()) {
        return capture;
    }
    // The last frame's picture at the same sizes, made of the capture before, needs only the rows
    // that changed on screen since.
    const screen::BgrxView& picture = taken->picture;
    const int scaledWidth = std::max(geometry.width, geometry.height);
    const int scaledHeight = std::min(geometry.width, geometry.height);
    const bool sameSizes = scaled_.width == scaledWidth && scaled_.height == scaledHeight &&
                           scaledFrom_.width == picture.width &&
                           scaledFrom_.height == picture.height;
    if (!sameSizes) {
        scaler_.prepare(picture.width, picture.height, scaledWidth, scaledHeight, scaled_);
    }
    const bool follows = sameSizes && taken->number == scaledFrom_.capture + 1;
    capture.rows = follows ? taken->changed : screen::RowSpan{0, picture.height};
    scaledFrom_ = {picture.width, picture.height, taken->number};
    return capture;
}

namespace {

void logCapturedSizes(const screen::ScreenPicture& taken) {
    const auto width = static_cast<float>(taken.picture.width);
    const auto height = static_cast<float>(taken.picture.height);
    const auto screenWidth = static_cast<float>(taken.screen.width);
    const auto screenHeight = static_cast<float>(taken.screen.height);
    systemlog::info("CGImage : Width:" + std::to_string(width) +
                    "   Height:" + std::to_string(height));
    if (taken.screen.width != width || taken.screen.height != height) {
        systemlog::info("Updated : Width:" + std::to_string(screenWidth) +
                        "   Height:" + std::to_string(screenHeight));
    }
    LOG_INFO("Image Before Calculation Width=" + std::to_string(screenWidth) +
             " Height=" + std::to_string(screenHeight));
}

// Awaits the whole scaled picture when it goes, however the frame ends (an encoding that failed
// half way, an exception): the worker is done with the picture before anything else uses it.
struct WholeOnExit {
    SharedScaling* scaling;
    ~WholeOnExit() {
        if (scaling != nullptr) {
            scaling->await(std::numeric_limits<int>::max());
        }
    }
};

}  // namespace

const screen::BgraImage& ScreenService::scaleAndTurn(const Capture& capture, int rotation) {
    scaler_.scaleRows(capture.taken.picture, FourthByte::ignored, capture.rows, scaled_);
    return turnFrame(scaled_, capture.geometry.width, capture.geometry.height, rotation, turned_);
}

bool ScreenService::startSendingScreen(SessionMediaState& state, RemoteReplies& replies) {
    const auto capture = captureFrame(state);
    if (!capture) {
        return false;
    }
    // With the built-in encoder and nothing to turn, the picture is scaled by a worker thread and
    // the encoding thread together while the encoder reads the rows done: the encoding, the longer
    // part, need not wait for the whole scale. The logging below is done while the worker starts.
    std::shared_ptr<SharedScaling> scaling;
    if (capture->sized() && !environment_.encode && !capture->rows.empty() &&
        turnsNothing(scaled_, capture->geometry.width, capture->geometry.height,
                     state.screenRotation)) {
        scaling = std::make_shared<SharedScaling>(scaler_, capture->taken.picture,
                                                  FourthByte::ignored, capture->rows, scaled_);
        scalingWorker_->async([scaling] { scaling->help(); });
    }
    const WholeOnExit whole{scaling.get()};
    logCapturedSizes(capture->taken);
    if (!capture->sized()) {
        return false;
    }
    LOG_INFO("Image After Calucation Width=" + std::to_string(capture->geometry.width) +
             " Height=" + std::to_string(capture->geometry.height));
    // The JPEG goes straight after room for the header, in the buffer every frame reuses.
    frameBytes_.assign(kFrameHeaderBytes, 0);
    const int quality = jpegQuality(state.compressionlevel);
    bool encoded = false;
    if (scaling) {
        encoded =
            appendJpeg(scaled_, quality, frameBytes_, [&scaling](int end) { scaling->await(end); });
    } else {
        const auto& frame = scaleAndTurn(*capture, state.screenRotation);
        encoded = environment_.encode ? environment_.encode(frame, quality, frameBytes_)
                                      : appendJpeg(frame, quality, frameBytes_);
    }
    if (!encoded) {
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
