#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

// Remote support's fixed values, in one place.
namespace corvane::remote_support::limits {

// Seconds the consent prompt counts down before it reports the time-out.
inline constexpr int kPromptCountdownSeconds = 20;
inline constexpr std::chrono::seconds kPromptTick{1};
// How long a newly opened main window is given before the prompt goes over it.
inline constexpr std::chrono::seconds kMainWindowSettleTime{1};
inline constexpr std::chrono::milliseconds kRemoteControlNoticeDelay{1000};
// How long the power key keeps sleeping displays from idling again.
inline constexpr std::chrono::seconds kPowerKeyWakeTime{2};
// The resolution a V2 session lowers the screen to, or the offered one nearest it: the frames stay
// small however dense the screen.
inline constexpr std::string_view kRemoteResolution = "1280x800";
// The local remote-support application: where it lies, its bundle identifier, its port file.
inline constexpr std::string_view kRemoteSupportApplication =
    "/Applications/Corvane Agent.app/Contents/remote/Corvane Remote Support.app";
inline constexpr std::string_view kRemoteSupportBundleIdentifier =
    "com.brimlow.Corvane-Vorn.RemoteSupport";
inline constexpr const char* kRemoteSupportPortFile = "CorvaneRsPort.txt";
// How long a launch looks at most for the application's port file, and how often. The wait ends
// when the file appears or the runner ends; a cold start on a busy machine took more than 10 s,
// and nothing waits on it but the session made for the launch.
inline constexpr std::chrono::seconds kPortFileWait{60};
inline constexpr std::chrono::milliseconds kPortFilePoll{100};
// After a successful kill, before it is reported.
inline constexpr std::chrono::seconds kKillSettleTime{1};
// The port lookup and the kill.
inline constexpr std::chrono::seconds kKillTimeout{10};
// `who -b` prints the boot time as the last characters of its line.
inline constexpr std::size_t kBootTimeCharacters = 18;
// Virtual key codes released when the V2 link opens (0 to 127).
inline constexpr int kVirtualKeyCodes = 128;
// Close codes: a relay session's end, and the application's own "FR:CL" ending of the link (the
// application expects it, outside the standard's codes).
inline constexpr int kNormalClosureCode = 1000;
inline constexpr int kApplicationCloseCode = 200;
// The viewer's clipboard text is written this long after its command.
inline constexpr std::chrono::milliseconds kPasteboardWriteDelay{1000};
// The process list is sent again this long after a quit request.
inline constexpr std::chrono::milliseconds kProcessListResendDelay{1000};
// The login shell when the user's password entry names none or cannot be read.
inline constexpr const char* kDefaultShell = "/bin/bash";
// The terminal type a shell's environment names.
inline constexpr const char* kTerminalType = "xterm-256color";

// ---- Files ----
// "FS:LI" and "FS:OP" texts: the code and five digits come before the JSON or the path.
inline constexpr std::size_t kFileCommandHeaderCharacters = 10;
// "FS:RU": the size's 15 digits start this many characters after the path's length field.
inline constexpr std::size_t kUploadSizeOffset = 25;
inline constexpr std::size_t kUploadSizeCharacters = 15;
// Listings: JSON indentation, dates, gzip framing (15 window bits + 16) and zlib's memory level.
inline constexpr int kListingIndent = 2;
inline constexpr std::string_view kListingDateFormat = "dd-MM-yyyy";
inline constexpr int kGzipWindowBits = 15 + 16;
inline constexpr int kGzipMemoryLevel = 8;
// The mode of private folders (download requests); the worker's file tasks have their own modes
// (user_worker/WorkerLimits.h).
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr const char* kDownloadArchiveName = "vorn_temp.zip";
// Most bytes of regular files one download request may copy or zip: a request for a large tree
// would otherwise fill the disk under the agent's data folder.
inline constexpr std::uintmax_t kMaxDownloadBytes = std::uintmax_t{1} << 30;
// How long the console user's copy or archive of a request may take, and how large the file it
// writes may grow (an archive of incompressible files is a little larger than they are).
inline constexpr std::chrono::milliseconds kDownloadTaskTime{10 * 60 * 1000};
inline constexpr std::uintmax_t kDownloadFileBytes = kMaxDownloadBytes + kMaxDownloadBytes / 8;
// Server-requested uploads: the quick archive's name, and the range statuses.
inline constexpr std::string_view kQuickArchiveStampFormat = "dd_MM_yyyy_HH_mm_ss_SSSS";
inline constexpr int kRangeStatusWhole = 200;
inline constexpr int kRangeStatusPartial = 206;
inline constexpr int kRangeStatusUnsatisfiable = 416;

// How long a dragging mouse button stays down between the drag's start and its end, so that
// the desktop sees a drag and not a click.
inline constexpr std::chrono::milliseconds kMouseDragHold{500};

}  // namespace corvane::remote_support::limits
