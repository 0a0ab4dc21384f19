#pragma once

#include <string>
#include <utility>

// The page of one tab of the agent's main window, which the shell shows and the subsystems whose
// pages it shows (the App Store, the just-in-time administrator tab) implement.
namespace corvane {

namespace main_tab {

// Identifiers of what the toolkit makes: the window, and the page of each tab.
inline constexpr const char* kMainWindowController = "MainWindowController";
inline constexpr const char* kStatusPage = "StatusTabViewController";
inline constexpr const char* kSettingsPage = "SettingsTabViewController";
inline constexpr const char* kAppStorePage = "AppStoreViewController";
inline constexpr const char* kJITPage = "CorvaneJITAdminController";

}  // namespace main_tab

// What a tab shows. Pages without a model of their own are this base: the toolkit shows a
// placeholder named by the identifier.
class TabPage {
  public:
    explicit TabPage(std::string identifier) : identifier_(std::move(identifier)) {}
    virtual ~TabPage() = default;
    const std::string& identifier() const { return identifier_; }

  private:
    const std::string identifier_;
};

}  // namespace corvane
