#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/AudioOutput.h"
#include "platform/dispatch/Clock.h"
#include "platform/input/InputEvents.h"
#include "platform/screen/ScreenCapture.h"

// The pointer, key and volume helpers of remote-support input. A viewer's point is mapped to the
// whole display: on the V2 link onto the screen the viewer chose ("SelectedScreenForNextGen") by
// the viewer's scale factors ("scaleValueX_"/"scaleValueY_" + peer), on the relay link by the
// screen step ("screenCompression"); then kept within the screens, so that no viewer value gives a
// pixel position outside them (or an undefined one).
//
// Thread-safety: called on the sessions' queue, one command at a time.
namespace corvane::remote_support {

struct DisplayPoint {
    double x = 0;
    double y = 0;
};

struct RSHelperInputEnvironment {
    std::shared_ptr<input::InputEvents> events;
    // The screens, the main one first (ScreenCapture::screens).
    std::function<std::vector<screen::ScreenFrame>()> screens;
    std::shared_ptr<audio::AudioOutput> audio;
    // The drag's 500 ms wait.
    Clock* clock = nullptr;
};

class RSHelperInput {
  public:
    explicit RSHelperInput(RSHelperInputEnvironment environment);

    // The factor of a relay point for the stored screen step: 4/3 for 20 or none (0), 2 for 10,
    // else 1.
    static double compressionFactor(std::int64_t storedStep);
    // A V2 point on the chosen screen, in global display coordinates (origin at the upper left of
    // the main screen, y down); unchanged when the index is beyond `screens`.
    static DisplayPoint mapPointToSelectedScreen(const std::string& peerID, double x, double y,
                                                 const std::vector<screen::ScreenFrame>& screens);
    // The two four-character numbers of the last 8 characters of `text`; -1 for a field that is
    // not a number, both -1 for a shorter text.
    static DisplayPoint pointOf(std::string_view text);
    // The pixel of a display point, kept within the screens' bounds (a point that is not a number
    // goes to their upper left).
    static std::pair<int, int> pixelOf(DisplayPoint point,
                                       const std::vector<screen::ScreenFrame>& screens);

    // clickCount 0 moves the pointer; 1 to 3 post that many left clicks.
    void mouseClick(int clickCount, bool nextGen, const std::string& peerID, double x, double y);
    void rightClick(bool nextGen, const std::string& peerID, double x, double y);
    void handleDrag(std::string_view text, bool nextGen, const std::string& peerID);
    void mouseDrag(bool nextGen, const std::string& peerID, double x1, double y1, double x2,
                   double y2);
    // One wheel step, up or down.
    void scroll(bool up);
    // A key-down (with Shift around it when `shift`) and a key-up; nothing for key -1.
    void postKey(int keyCode, bool shift);
    void keyEvent(int keyCode, bool down);
    // Adds `delta` to the output volume, kept within 0…1 by the audio layer; without an output
    // device nothing is written.
    void changeVolume(float delta);

    std::vector<screen::ScreenFrame> screens() const;

  private:
    void moveToMapped(bool nextGen, const std::string& peerID, double x, double y);

    RSHelperInputEnvironment environment_;
};

}  // namespace corvane::remote_support
