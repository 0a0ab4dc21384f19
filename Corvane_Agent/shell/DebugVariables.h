#pragma once

// The debug switch: compiled in from the CMake option CORVANE_DEBUG_MODE, off in every build the
// README makes. With it off the agent has no "Debug" menu, ignores the reload launch arguments
// and never creates the web-view test hooks. It never changes while the agent runs.
namespace corvane::DebugVariables {

#ifndef CORVANE_DEBUG_MODE
#error "CORVANE_DEBUG_MODE comes from the build (corvane_shell's compile definitions)"
#endif

inline constexpr bool isDebugMode = CORVANE_DEBUG_MODE != 0;

}  // namespace corvane::DebugVariables
