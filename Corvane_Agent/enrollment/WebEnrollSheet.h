#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/enrollment/DeviceName.h"
#include "Corvane_Agent/enrollment/EnrollmentUiState.h"
#include "platform/http/HttpSession.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/profiles/ProfileStore.h"
#include "platform/ui/ControlState.h"
#include "platform/url/Url.h"

// The sheet that shows the server's enrollment page and watches every finished page for the
// address of the enrollment profile. When a page names it, the sheet closes and the profile is
// downloaded into the data folder's "Documents" (root's alone, 0600) and installed into the
// machine's profile store by the agent itself, which then removes the download (a profile the
// store refuses is logged and kept, and the profile watch keeps waiting). Failures after the
// address was looked for end as "webViewEnrollmentFailed"; the close button ends as
// "handleWebViewCrossBtn".
//
// The web engine lives in the toolkit layer: it loads addressToLoad() once the view has loaded,
// and hands in each finished page's HTML (handlePageHTML) or the error of reading it.
//
// Who may be trusted: the page and the address it names come from the server (or whoever
// controls the page); only https addresses are fetched, with the peer verified, and the file is
// written only to its fixed name. The store keeps the profile as data and checks a signed one
// against its signature.
//
// Thread-safety: life cycle, page events and closing run on the main thread; a download
// completes on its session's queue, where it writes and installs the file and may post
// "webViewEnrollmentFailed". Dismissing always hops to the main queue.
namespace corvane {

class WebViewEnroll : public std::enable_shared_from_this<WebViewEnroll> {
  public:
    static constexpr const char* kIdentifier = "WebViewEnroll";
    static constexpr const char* kFailedNotification = "webViewEnrollmentFailed";
    static constexpr const char* kCrossButtonNotification = "handleWebViewCrossBtn";
    static constexpr const char* kProfileFileName = "enrollment.mobileconfig";
    static constexpr const char* kCloseButton = "closeButton";
    static constexpr const char* kAddressToLoad = "addressToLoad";

    // Every reference must outlive the sheet and its download.
    struct Collaborators {
        SheetPresenter& presenter;
        const EnrollmentUiState& uiState;
        NotificationCenter& notifications;
        // Where the downloaded profile is installed; none: the record under the root folder.
        std::shared_ptr<profiles::ProfileStore> profiles;
        // The download's session is made from this with its temporary folder set to the data
        // folder's "Documents", so the fresh file can be linked into place there.
        http::SessionConfiguration downloadConfiguration{};
    };

    static std::shared_ptr<WebViewEnroll> create(Collaborators collaborators);

    void setChangeObserver(ui::ChangeObserver observer);

    // The page to load, from the enrollment state at load time; none when that text is no
    // address (the sheet then stays open and empty).
    const std::optional<Url>& addressToLoad() const { return addressToLoad_; }
    // "✕", 30 points square, 10 points in from the top and right edges, white bold text on
    // 174/54/57, round.
    const ui::ControlState& closeButton() const { return closeButton_; }

    void viewDidLoad();
    // A finished page's HTML ("document.documentElement.outerHTML.toString()").
    void handlePageHTML(const std::string& html);
    // Reading a finished page's HTML failed; the sheet stays.
    void handleScriptError(const std::string& description);
    // The close button.
    void closeWebView();
    void dismissEnrollmentWebView();
    void enrollmentFailed();
    // Only logs: the agent installs the profile itself, so there is no settings pane to show.
    void openProfilesSettings();
    // Fetches the profile into "Documents" of the data folder and installs it.
    void downloadfile(const Url& url);

    // The first "EnrollmentProfileDownloadURL" member's quoted value in `html`, "&amp;"
    // unescaped; none without such a member.
    static std::optional<std::string> profileAddress(std::string_view html);

  private:
    explicit WebViewEnroll(Collaborators collaborators);

    void downloaded(const http::DownloadResult& result, const std::filesystem::path& destination);

    Collaborators collaborators_;
    ui::ChangeObserver observer_;
    std::optional<Url> addressToLoad_;
    ui::ControlState closeButton_;
};

}  // namespace corvane
