#include "platform/input/X11InputEvents.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
#include <unordered_map>

#include "platform/screen/X11Connection.h"

namespace corvane::input {

std::optional<unsigned long> keysymForVirtualKey(int virtualKeyCode) {
    static const std::unordered_map<int, unsigned long> table = {
        {0, XK_a},
        {11, XK_b},
        {8, XK_c},
        {2, XK_d},
        {14, XK_e},
        {3, XK_f},
        {5, XK_g},
        {4, XK_h},
        {34, XK_i},
        {38, XK_j},
        {40, XK_k},
        {37, XK_l},
        {46, XK_m},
        {45, XK_n},
        {31, XK_o},
        {35, XK_p},
        {12, XK_q},
        {15, XK_r},
        {1, XK_s},
        {17, XK_t},
        {32, XK_u},
        {9, XK_v},
        {13, XK_w},
        {7, XK_x},
        {16, XK_y},
        {6, XK_z},
        {29, XK_0},
        {18, XK_1},
        {19, XK_2},
        {20, XK_3},
        {21, XK_4},
        {23, XK_5},
        {22, XK_6},
        {26, XK_7},
        {28, XK_8},
        {25, XK_9},
        {27, XK_minus},
        {24, XK_equal},
        {50, XK_grave},
        {33, XK_bracketleft},
        {30, XK_bracketright},
        {42, XK_backslash},
        {41, XK_semicolon},
        {39, XK_apostrophe},
        {43, XK_comma},
        {47, XK_period},
        {44, XK_slash},
        {36, XK_Return},
        {48, XK_Tab},
        {49, XK_space},
        {51, XK_BackSpace},
        {53, XK_Escape},
        {117, XK_Delete},
        {123, XK_Left},
        {124, XK_Right},
        {125, XK_Down},
        {126, XK_Up},
        {115, XK_Home},
        {119, XK_End},
        {116, XK_Prior},
        {121, XK_Next},
        {55, XK_Super_L},
        {54, XK_Super_R},
        {56, XK_Shift_L},
        {60, XK_Shift_R},
        {57, XK_Caps_Lock},
        {58, XK_Alt_L},
        {61, XK_Alt_R},
        {59, XK_Control_L},
        {62, XK_Control_R},
        {65, XK_KP_Decimal},
        {67, XK_KP_Multiply},
        {69, XK_KP_Add},
        {75, XK_KP_Divide},
        {76, XK_KP_Enter},
        {78, XK_KP_Subtract},
        {81, XK_KP_Equal},
        {82, XK_KP_0},
        {83, XK_KP_1},
        {84, XK_KP_2},
        {85, XK_KP_3},
        {86, XK_KP_4},
        {87, XK_KP_5},
        {88, XK_KP_6},
        {89, XK_KP_7},
        {91, XK_KP_8},
        {92, XK_KP_9},
        {122, XK_F1},
        {120, XK_F2},
        {99, XK_F3},
        {118, XK_F4},
        {96, XK_F5},
        {97, XK_F6},
        {98, XK_F7},
        {100, XK_F8},
        {101, XK_F9},
        {109, XK_F10},
        {103, XK_F11},
        {111, XK_F12},
    };
    const auto found = table.find(virtualKeyCode);
    if (found == table.end()) {
        return std::nullopt;
    }
    return found->second;
}

X11InputEvents::X11InputEvents(std::string displayName) : displayName_(std::move(displayName)) {}

std::shared_ptr<screen::X11Connection> X11InputEvents::connection() {
    if (!connection_) {
        connection_ = screen::X11Connection::open(displayName_);
        if (connection_) {
            std::lock_guard lock(connection_->mutex());
            int eventBase = 0, errorBase = 0, major = 0, minor = 0;
            hasXTest_ = XTestQueryExtension(static_cast<Display*>(connection_->display()),
                                            &eventBase, &errorBase, &major, &minor) != 0;
        }
    }
    return hasXTest_ ? connection_ : nullptr;
}

void X11InputEvents::moveTo(int x, int y) {
    if (const auto link = connection()) {
        std::lock_guard lock(link->mutex());
        auto* display = static_cast<Display*>(link->display());
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }
}

void X11InputEvents::button(MouseButton button, bool down) {
    if (const auto link = connection()) {
        std::lock_guard lock(link->mutex());
        auto* display = static_cast<Display*>(link->display());
        XTestFakeButtonEvent(display, button == MouseButton::left ? 1 : 3, down ? True : False,
                             CurrentTime);
        XSync(display, False);
    }
}

void X11InputEvents::wheel(bool up) {
    if (const auto link = connection()) {
        std::lock_guard lock(link->mutex());
        auto* display = static_cast<Display*>(link->display());
        XTestFakeButtonEvent(display, up ? 4 : 5, True, CurrentTime);
        XTestFakeButtonEvent(display, up ? 4 : 5, False, CurrentTime);
        XSync(display, False);
    }
}

bool X11InputEvents::key(int virtualKeyCode, bool down) {
    const auto keysym = keysymForVirtualKey(virtualKeyCode);
    const auto link = connection();
    if (!keysym || !link) {
        return false;
    }
    std::lock_guard lock(link->mutex());
    auto* display = static_cast<Display*>(link->display());
    const KeyCode code = XKeysymToKeycode(display, *keysym);
    if (code == 0) {
        return false;
    }
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    return true;
}

}  // namespace corvane::input
