#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a view model says about one control, for the toolkit layer to bind. A view model owns one
// per control it exposes and notifies its observer with the control's name after each change,
// so the toolkit layer only copies values and forwards user events.
namespace corvane::ui {

struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;

    bool operator==(const TextRange&) const = default;
};

struct ControlState {
    std::string text;
    bool enabled = true;
    bool hidden = false;
    bool bordered = true;
    std::optional<std::string> colorHex;  // "ed4041"; none: the toolkit's default colour
    std::optional<double> height;         // none: the control's own height
    std::string toolTip;
    std::vector<TextRange> boldRanges;

    bool operator==(const ControlState&) const = default;
};

// Receives the name of the control (or property) that changed. Called on the main thread.
using ChangeObserver = std::function<void(const std::string& name)>;

// A view model's controls by name, for control lookups.
using NamedControl = std::pair<const char*, const ControlState*>;

// The control of `controls` named `name`; nullptr when none is.
inline const ControlState* findControl(std::string_view name,
                                       std::initializer_list<NamedControl> controls) {
    for (const auto& [controlName, state] : controls) {
        if (name == controlName) {
            return state;
        }
    }
    return nullptr;
}

// Stores `next` in `control` and tells `observer` (when set) the control's name, unless nothing
// changed.
inline void updateControl(ControlState& control, const char* name, ControlState next,
                          const ChangeObserver& observer) {
    if (control == next) {
        return;
    }
    control = std::move(next);
    if (observer) {
        observer(name);
    }
}

// Key codes of the keyboard events view models receive.
inline constexpr int kReturnKeyCode = 36;

}  // namespace corvane::ui
