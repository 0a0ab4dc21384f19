#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/enrollment/EnrollmentUiState.h"
#include "platform/ui/ControlState.h"

// What the device-name sheets share: the naming sources, the rules a typed name must meet, the
// button colour, and the small interfaces through which the sheets reach the window layer and
// the enrollment state. Stateless functions; safe from any thread.
namespace corvane {

// "Enter Manually", "Use MAC Address", "Use Serial Number".
std::string_view displayTitle(SetDeviceNameOptions option);

namespace device_name {

// Longest typed name, in user-perceived characters.
inline constexpr std::size_t kMaxLength = 128;

// Bezel colour of an enabled action button.
inline constexpr const char* kActionColor = "ed4041";

inline constexpr const char* kHtmlTagsRefusal = "HTML tags are not permitted";
inline constexpr const char* kEmptyRefusal = "Device name cannot be empty";
inline constexpr const char* kTooLongRefusal = "Device name cannot have more than 128 characters";

// `text` without Unicode white space and line ends at either end.
std::string trimmed(std::string_view text);

// User-perceived characters (extended grapheme clusters): "e" + a combining accent counts one,
// and so does a family emoji joined with zero-width joiners. Bytes that are not UTF-8 count as
// the replacement character would.
std::size_t userPerceivedLength(std::string_view utf8);

// A typed name after the rules: `name` is the trimmed text, `refusal` the message when it breaks
// a rule (HTML tag, then empty, then too long, in that order).
struct TypedNameCheck {
    std::string name;
    std::optional<std::string> refusal;
};
TypedNameCheck checkTypedName(std::string_view text);

}  // namespace device_name

// The name field of both sheets: besides the common control state, whether it can be edited,
// whether it is drawn highlighted and whether its text is grey (a read-only device value).
struct NameFieldState {
    ui::ControlState control;
    bool editable = true;
    bool highlighted = false;
    bool greyText = false;

    bool operator==(const NameFieldState&) const = default;
};

// Shows and dismisses the sheets by their identifiers ("EditDeviceNameViewController",
// "ConfigureDeviceNameController", "WebViewEnroll"). Called on the main thread.
class SheetPresenter {
  public:
    virtual ~SheetPresenter() = default;
    virtual bool isSheetPresented(std::string_view identifier) const = 0;
    virtual void dismissSheet(std::string_view identifier) = 0;
};

// The enrollment service's current device name (`deviceNameString`) and its state value
// (`isEnrolled`: 0 not enrolled, 1 enrolled, 2 unknown, 3 check under way), read and written
// through the service's own accessors, which guard them.
struct DeviceNameState {
    std::function<std::string()> deviceNameString;
    std::function<void(const std::string&)> setDeviceNameString;
    std::function<int()> isEnrolled;
};

}  // namespace corvane
