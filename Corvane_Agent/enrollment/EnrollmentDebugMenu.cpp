#include "Corvane_Agent/enrollment/EnrollmentDebugMenu.h"

#include <algorithm>
#include <cctype>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"

namespace corvane {

namespace {

bool sameKey(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

const DebugMenuItem* findKey(const std::vector<DebugMenuItem>& items, std::string_view key,
                             std::uint32_t modifiers) {
    for (const DebugMenuItem& item : items) {
        if (!item.keyEquivalent.empty() && item.modifiers == modifiers &&
            sameKey(item.keyEquivalent, key)) {
            return &item;
        }
        if (const DebugMenuItem* inner = findKey(item.submenu, key, modifiers)) {
            return inner;
        }
    }
    return nullptr;
}

}  // namespace

MenuModel& EnrollmentDebug::createMenu(MenuModel& menu) {
    DebugMenuItem targets{.title = kSubmenuTitle};
    int tag = 1;
    for (const char* title : {"Enroll To MacOS Validation", "Enroll To Dev", "Enroll To Stage"}) {
        targets.submenu.push_back({.title = title, .action = kEnrollToMDM, .tag = tag++});
    }
    menu.items.push_back(std::move(targets));
    menu.items.push_back({.title = "Unenrol From Corvane",
                          .action = kUnenrollment,
                          .keyEquivalent = "u",
                          .modifiers = debug_menu::kCommand | debug_menu::kOption});
    return menu;
}

const DebugMenuItem* EnrollmentDebug::itemForKeyEquivalent(const MenuModel& menu,
                                                           std::string_view key,
                                                           std::uint32_t modifiers) {
    return findKey(menu.items, key, modifiers);
}

void EnrollmentDebug::perform(const DebugMenuItem& item, EnrollmentService& service) {
    if (item.action == kEnrollToMDM) {
        enrollToMDM(item);
    } else if (item.action == kUnenrollment) {
        unenrollment(service);
    }
}

void EnrollmentDebug::enrollToMDM(const DebugMenuItem& sender) {
    const int tag = sender.tag.value_or(0);
    if (tag >= 1 && tag <= 3) {
        enrollToMDMServer("", "");
    } else {
        LOG_ERROR("No item selected");
    }
}

void EnrollmentDebug::enrollToMDMServer(const std::string& serverURL,
                                        const std::string& customerId) {
    LOG_INFO("ServerURL: " + serverURL + " | CustomerId: " + customerId);
}

void EnrollmentDebug::unenrollment(EnrollmentService& service) {
    const int state = service.isEnrolled();
    if (state == EnrollmentService::kEnrolled) {
        service.unernrollDeviceFromServer();
    } else {
        LOG_INFO("Device not enrolled yet. Please enroll first " + std::to_string(state));
    }
}

}  // namespace corvane
