#include "platform/screen/X11ScreenModes.h"

// Xlib's macros stay in this file.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/screen/BoundedDisplayCall.h"
#include "platform/screen/X11Connection.h"

namespace corvane::screen {

namespace {

using Resources = std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)>;
using OutputInfo = std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, decltype(&XRRFreeCrtcInfo)>;

const XRRModeInfo* modeById(const XRRScreenResources& resources, RRMode id) {
    for (int i = 0; i < resources.nmode; ++i) {
        if (resources.modes[i].id == id) {
            return &resources.modes[i];
        }
    }
    return nullptr;
}

bool sideways(Rotation rotation) {
    return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
}

// What one call reads of the display: its resources and the main output with its CRTC.
struct MainOutput {
    Display* display = nullptr;
    Resources resources{nullptr, XRRFreeScreenResources};
    OutputInfo output{nullptr, XRRFreeOutputInfo};
    CrtcInfo crtc{nullptr, XRRFreeCrtcInfo};
    RRCrtc crtcId = None;
};

// The primary output when it shows something, else the first connected one that does.
std::optional<MainOutput> mainOutputOf(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) {
        return std::nullopt;
    }
    const Window root = DefaultRootWindow(display);
    MainOutput main;
    main.display = display;
    main.resources.reset(XRRGetScreenResources(display, root));
    if (!main.resources) {
        return std::nullopt;
    }
    std::vector<RROutput> candidates;
    if (const RROutput primary = XRRGetOutputPrimary(display, root); primary != None) {
        candidates.push_back(primary);
    }
    candidates.insert(candidates.end(), main.resources->outputs,
                      main.resources->outputs + main.resources->noutput);
    for (const RROutput id : candidates) {
        OutputInfo info(XRRGetOutputInfo(display, main.resources.get(), id), XRRFreeOutputInfo);
        if (!info || info->connection != RR_Connected || info->crtc == None) {
            continue;
        }
        CrtcInfo crtc(XRRGetCrtcInfo(display, main.resources.get(), info->crtc), XRRFreeCrtcInfo);
        if (!crtc || crtc->mode == None) {
            continue;
        }
        main.crtcId = info->crtc;
        main.output = std::move(info);
        main.crtc = std::move(crtc);
        return main;
    }
    return std::nullopt;
}

// The mode of the main output of `mode`'s size, in the order the output lists its modes (the
// preferred ones first); None when it offers none.
RRMode modeOfSize(const MainOutput& main, ScreenMode size) {
    for (int i = 0; i < main.output->nmode; ++i) {
        const XRRModeInfo* info = modeById(*main.resources, main.output->modes[i]);
        if (info != nullptr && static_cast<int>(info->width) == size.width &&
            static_cast<int>(info->height) == size.height) {
            return info->id;
        }
    }
    return None;
}

// The root window's size that holds every shown output, the main one at `size`.
ScreenMode rootSizeWith(const MainOutput& main, ScreenMode size) {
    ScreenMode root;
    for (int i = 0; i < main.resources->ncrtc; ++i) {
        const RRCrtc id = main.resources->crtcs[i];
        int right = 0;
        int bottom = 0;
        if (id == main.crtcId) {
            const bool turned = sideways(main.crtc->rotation);
            right = main.crtc->x + (turned ? size.height : size.width);
            bottom = main.crtc->y + (turned ? size.width : size.height);
        } else {
            CrtcInfo crtc(XRRGetCrtcInfo(main.display, main.resources.get(), id), XRRFreeCrtcInfo);
            if (!crtc || crtc->mode == None) {
                continue;
            }
            right = crtc->x + static_cast<int>(crtc->width);
            bottom = crtc->y + static_cast<int>(crtc->height);
        }
        root.width = std::max(root.width, right);
        root.height = std::max(root.height, bottom);
    }
    return root;
}

// Physical size in millimetres for a root window of `size`, keeping the display's density.
int scaledMillimetres(int millimetres, int pixels, int newPixels) {
    return pixels > 0 ? static_cast<int>(static_cast<long>(millimetres) * newPixels / pixels)
                      : millimetres;
}

Status setCrtcMode(const MainOutput& main, RRMode mode) {
    return XRRSetCrtcConfig(main.display, main.resources.get(), main.crtcId, CurrentTime,
                            main.crtc->x, main.crtc->y, mode, main.crtc->rotation,
                            main.crtc->outputs, main.crtc->noutput);
}

// Switches with the server grabbed: when the root window must change size, the output is turned
// off, the root resized and the output turned on in its new mode; a refusal on the way puts the
// old mode and size back.
bool switchMainOutput(const MainOutput& main, RRMode mode, ScreenMode size) {
    Display* display = main.display;
    const Window root = DefaultRootWindow(display);
    const int screen = DefaultScreen(display);
    const ScreenMode oldRoot{DisplayWidth(display, screen), DisplayHeight(display, screen)};
    const ScreenMode newRoot = rootSizeWith(main, size);
    if (newRoot == oldRoot) {
        return setCrtcMode(main, mode) == RRSetConfigSuccess;
    }
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    if (!XRRGetScreenSizeRange(display, root, &minWidth, &minHeight, &maxWidth, &maxHeight) ||
        newRoot.width < minWidth || newRoot.height < minHeight || newRoot.width > maxWidth ||
        newRoot.height > maxHeight) {
        return false;
    }
    const int oldWidthMm = DisplayWidthMM(display, screen);
    const int oldHeightMm = DisplayHeightMM(display, screen);
    if (XRRSetCrtcConfig(display, main.resources.get(), main.crtcId, CurrentTime, 0, 0, None,
                         RR_Rotate_0, nullptr, 0) != RRSetConfigSuccess) {
        return false;
    }
    XRRSetScreenSize(display, root, newRoot.width, newRoot.height,
                     scaledMillimetres(oldWidthMm, oldRoot.width, newRoot.width),
                     scaledMillimetres(oldHeightMm, oldRoot.height, newRoot.height));
    if (setCrtcMode(main, mode) == RRSetConfigSuccess) {
        return true;
    }
    XRRSetScreenSize(display, root, oldRoot.width, oldRoot.height, oldWidthMm, oldHeightMm);
    setCrtcMode(main, main.crtc->mode);
    return false;
}

}  // namespace

std::optional<ScreenMode> X11ScreenModes::current() {
    if (displayName_.empty()) {
        return std::nullopt;
    }
    return boundedDisplayCall<std::optional<ScreenMode>>(
        bound_, std::nullopt, [name = displayName_]() -> std::optional<std::optional<ScreenMode>> {
            const auto link = X11Connection::open(name);
            if (!link) {
                return std::nullopt;
            }
            std::lock_guard lock(link->mutex());
            const auto main = mainOutputOf(static_cast<Display*>(link->display()));
            if (!main) {
                return std::nullopt;
            }
            const XRRModeInfo* mode = modeById(*main->resources, main->crtc->mode);
            if (mode == nullptr) {
                return std::nullopt;
            }
            return ScreenMode{static_cast<int>(mode->width), static_cast<int>(mode->height)};
        });
}

std::vector<ScreenMode> X11ScreenModes::offered() {
    if (displayName_.empty()) {
        return {};
    }
    return boundedDisplayCall<std::vector<
        ScreenMode>>(bound_, {}, [name = displayName_]() -> std::optional<std::vector<ScreenMode>> {
        std::vector<ScreenMode> sizes;
        const auto link = X11Connection::open(name);
        if (!link) {
            return sizes;
        }
        std::lock_guard lock(link->mutex());
        const auto main = mainOutputOf(static_cast<Display*>(link->display()));
        if (!main) {
            return sizes;
        }
        for (int i = 0; i < main->output->nmode; ++i) {
            const XRRModeInfo* mode = modeById(*main->resources, main->output->modes[i]);
            if (mode == nullptr) {
                continue;
            }
            const ScreenMode size{static_cast<int>(mode->width), static_cast<int>(mode->height)};
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
                sizes.push_back(size);
            }
        }
        return sizes;
    });
}

bool X11ScreenModes::switchTo(ScreenMode mode) {
    const auto link = X11Connection::open(displayName_);
    if (!link) {
        return false;
    }
    std::lock_guard lock(link->mutex());
    auto* display = static_cast<Display*>(link->display());
    XGrabServer(display);
    bool switched = false;
    if (const auto main = mainOutputOf(display)) {
        const RRMode id = modeOfSize(*main, mode);
        switched = id != None && (id == main->crtc->mode || switchMainOutput(*main, id, mode));
    }
    XUngrabServer(display);
    XSync(display, False);
    return !link->takeError() && switched;
}

}  // namespace corvane::screen
