#pragma once

#include "Corvane_Agent/login_plugin/AuthorizationDBManager.h"

// The plug-in's mechanisms in the login window's right: whether they are all there, and the reset
// to the system's own login. Both run on the caller's thread and read the right afresh for each
// step; a partial reset stays as written.
namespace corvane::login {

inline constexpr const char* kPluginLoginMechanism = "GlimtLoginPlugin:LoginWindow";
inline constexpr const char* kSystemLoginMechanism = "loginwindow:login";
// Every mechanism of the plug-in begins with this (no colon: "GlimtLoginPluginX:foo" counts).
inline constexpr const char* kPluginMechanismPrefix = "GlimtLoginPlugin";

class AuthRightsHelper {
  public:
    // Puts the system's login mechanism where the plug-in's was (or keeps the one already there)
    // and removes every other mechanism of the plug-in, one write each. False when the right
    // holds neither login mechanism or the first step could not be written.
    static bool resetRights(AuthorizationDBManager& manager);
    // True when each of the plug-in's five mechanisms is listed.
    static bool verifyRights(const AuthorizationDBManager& manager);
};

}  // namespace corvane::login
