#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/process/Process.h"
#include "platform/screen/ScreenAccess.h"

// The engine that runs the remote-support application, as the runner's child: its calls come as
// lines on its standard output and the answers go back as lines on its standard input. The kernel
// ends the engine with the runner, however the runner ends, so none keeps the application's port.
//
// Thread-safety: one thread (the runner's main thread) uses an instance.
namespace corvane::runner {

// The engine program named under limits::kEngineExecutableKey in "Contents/Info.plist" of the
// bundle around `runnerExecutable`: one file name inside the runner's own "Contents/MacOS".
Result<std::filesystem::path> engineProgramOf(const std::filesystem::path& runnerExecutable);

class EngineChannel {
  public:
    using Print = std::function<void(const std::string&)>;

    // Starts `engine`; `screen` and `print` must outlive the channel.
    static Result<std::unique_ptr<EngineChannel>> start(const std::filesystem::path& engine,
                                                        screen::ScreenAccess& screen, Print print);
    ~EngineChannel();
    EngineChannel(const EngineChannel&) = delete;
    EngineChannel& operator=(const EngineChannel&) = delete;

    // Readable when the engine has printed; non-blocking.
    int outputDescriptor() const { return child_->output(); }
    // Answers every complete line read so far. False once the engine has closed its output.
    bool readAvailable();

  private:
    EngineChannel(std::unique_ptr<process::ChildProcess> child, int input,
                  screen::ScreenAccess& screen, Print print);

    std::unique_ptr<process::ChildProcess> child_;
    int input_;
    screen::ScreenAccess& screen_;
    Print print_;
    std::string pending_;  // output after the last line feed
};

}  // namespace corvane::runner
