#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The enrollment entries of the debug menu, which the shell adds only in debug mode. The three
// enrollment targets only log; the unenroll entry asks the server to deregister an enrolled
// machine.
//
// Thread-safety: stateless; the menu is built and its actions run on the main thread.
namespace corvane {

class EnrollmentService;

namespace debug_menu {

// Modifier flags of a key equivalent.
inline constexpr std::uint32_t kCommand = 1u << 0;
inline constexpr std::uint32_t kOption = 1u << 1;
inline constexpr std::uint32_t kShift = 1u << 2;
inline constexpr std::uint32_t kControl = 1u << 3;

}  // namespace debug_menu

// One entry as the toolkit shows it; an entry with a submenu opens it and has no action.
struct DebugMenuItem {
    std::string title{};
    std::string action{};         // the action's selector; "" for none
    std::string keyEquivalent{};  // "" for none
    std::uint32_t modifiers = 0;
    std::optional<int> tag{};
    std::vector<DebugMenuItem> submenu{};
    bool checked = false;
    // A separator line; it has no title and no action.
    bool separator = false;

    bool operator==(const DebugMenuItem&) const = default;
};

// A menu of the application's main menu: its title and its entries.
struct MenuModel {
    std::string title;
    std::vector<DebugMenuItem> items;
};

class EnrollmentDebug {
  public:
    static constexpr const char* kSubmenuTitle = "Corvane Enroll";
    static constexpr const char* kEnrollToMDM = "enrollToMDM:";
    static constexpr const char* kEnrollToMDMServer = "enrollToMDMServer::";
    static constexpr const char* kUnenrollment = "unenrollment";

    // Appends the enrollment targets (a submenu, tags 1 to 3) and the unenroll entry (Command-
    // Option-U) to `menu` and returns it.
    static MenuModel& createMenu(MenuModel& menu);

    // The entry of `menu` or of its submenus that answers the key with these modifiers; the key
    // is compared without regard to letter case.
    static const DebugMenuItem* itemForKeyEquivalent(const MenuModel& menu, std::string_view key,
                                                     std::uint32_t modifiers);
    // Runs the action of a chosen entry; an entry without one does nothing.
    static void perform(const DebugMenuItem& item, EnrollmentService& service);

    static void enrollToMDM(const DebugMenuItem& sender);
    // Only logs the target; no enrollment is started.
    static void enrollToMDMServer(const std::string& serverURL, const std::string& customerId);
    // Deregisters the machine when `service` says it is enrolled; otherwise logs its state.
    static void unenrollment(EnrollmentService& service);
};

}  // namespace corvane
