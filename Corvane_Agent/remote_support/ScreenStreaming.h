#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/FrameImage.h"
#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "platform/screen/ScreenCapture.h"

namespace corvane {
class DispatchQueue;
}

// The screen of a remote-support session: one JPEG frame of the main screen for each "RS:SU" or
// "RS:SA", scaled by the session's step and turned by its rotation; "RS:CR" and "RS:RT" set those
// (for the session and in the standard user defaults); the V2 screen information stores which
// screen the viewer looks at ("SelectedScreenForNextGen").
//
// Thread-safety: called on the sessions' queue, one command at a time, as the sessions do. A worker
// thread helps to scale a frame while it is encoded; the frame is whole before the command
// returns.
namespace corvane::remote_support {

struct ScreenServiceEnvironment {
    // The display; none: no frame is ever sent.
    std::shared_ptr<screen::ScreenCapture> capture;
    // Appends a frame's encoding at a JPEG quality; false, with the bytes as they were, when
    // encoding fails. None: appendJpeg, reading each row of the frame as soon as it is scaled.
    std::function<bool(const screen::BgraImage&, int quality, std::vector<std::uint8_t>& out)>
        encode;
};

// "RS:JG" and the length in at least seven digits.
std::string frameHeader(std::size_t length);

class ScreenService : public ScreenCommands {
  public:
    explicit ScreenService(ScreenServiceEnvironment environment);

    void handleScreenCommand(const RemoteCommand& command, RemoteReplies& replies) override;

    // Sends one frame on `replies`; false when nothing was sent.
    bool startSendingScreen(SessionMediaState& state, RemoteReplies& replies);
    // Stores the screen index of a V2 screen-information message ("…FR:SI" + JSON).
    static void getSelectedScreenToNSU(const std::string& message);

  private:
    // A frame's capture, its size, and the rows of the picture to scale again.
    struct Capture {
        screen::ScreenPicture taken;
        FrameGeometry geometry;
        screen::RowSpan rows;
        bool sized() const { return geometry.width > 0 && geometry.height > 0; }
    };

    SessionMediaState& stateOf(RemoteReplies& replies);
    std::optional<Capture> captureFrame(SessionMediaState& state);
    const screen::BgraImage& scaleAndTurn(const Capture& capture, int rotation);

    ScreenServiceEnvironment environment_;
    // For sessions that keep no state of their own.
    SessionMediaState sharedState_;
    // The pictures of the last frame, whose memory the next frame reuses: a frame in fresh memory
    // costs more in page faults than its scaling. The scaled picture is kept up to date row by
    // row: only what changed on screen is scaled again.
    PictureScaler scaler_;
    screen::BgraImage scaled_;
    screen::BgraImage turned_;
    // The last frame as sent.
    std::vector<std::uint8_t> frameBytes_;
    // The size of the picture that scaled_ was made of, and the number of its capture.
    struct {
        int width = 0;
        int height = 0;
        std::uint64_t capture = 0;
    } scaledFrom_;
    // The worker that helps to scale a frame while it is encoded. It holds on to nothing of this
    // service once the frame is sent.
    std::shared_ptr<DispatchQueue> scalingWorker_;
};

}  // namespace corvane::remote_support
