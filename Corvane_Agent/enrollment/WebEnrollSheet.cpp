#include "Corvane_Agent/enrollment/WebEnrollSheet.h"

#include <strings.h>

#include <system_error>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "EnrollmentProfileDownloadURL";
constexpr std::string_view kMemberStart = "\"EnrollmentProfileDownloadURL\":\"";

// Close button: 174/54/57, 30 points square.
constexpr const char* kCloseButtonColor = "ae3639";
constexpr double kCloseButtonSize = 30;

// Length of the line terminator at `at` (LF, VT, FF, CR, NEL, LS, PS), 0 when there is none:
// the address ends at the closing quotation mark of its line.
std::size_t lineTerminatorAt(std::string_view text, std::size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x0A && c <= 0x0D) {
        return 1;
    }
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
        return 2;
    }
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const unsigned char last = static_cast<unsigned char>(text[at + 2]);
        return last == 0xA8 || last == 0xA9 ? 3 : 0;
    }
    return 0;
}

std::string replacingAmpersandEntities(std::string_view text) {
    constexpr std::string_view kEntity = "&amp;";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(kEntity, from)) != std::string_view::npos;) {
        out.append(text.substr(from, at - from)).push_back('&');
        from = at + kEntity.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

std::shared_ptr<WebViewEnroll> WebViewEnroll::create(Collaborators collaborators) {
    if (!collaborators.profiles) {
        collaborators.profiles = std::make_shared<profiles::ProfileStore>();
    }
    return std::shared_ptr<WebViewEnroll>(new WebViewEnroll(std::move(collaborators)));
}

WebViewEnroll::WebViewEnroll(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
    closeButton_.text = "✕";
    closeButton_.bordered = false;
    closeButton_.colorHex = kCloseButtonColor;
    closeButton_.height = kCloseButtonSize;
}

void WebViewEnroll::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

void WebViewEnroll::viewDidLoad() {
    addressToLoad_ = Url::parse(collaborators_.uiState.enrollWebPageURL);
    if (observer_) {
        observer_(kAddressToLoad);
        observer_(kCloseButton);
    }
}

std::optional<std::string> WebViewEnroll::profileAddress(std::string_view html) {
    for (std::size_t at = html.find(kMemberStart); at != std::string_view::npos;
         at = html.find(kMemberStart, at + 1)) {
        const std::size_t start = at + kMemberStart.size();
        for (std::size_t end = start; end < html.size() && lineTerminatorAt(html, end) == 0;
             ++end) {
            if (html[end] == '"') {
                return replacingAmpersandEntities(html.substr(start, end - start));
            }
        }
    }
    return std::nullopt;
}

void WebViewEnroll::handleScriptError(const std::string& description) {
    LOG_INFO("Error retrieving HTML: " + description);
}

void WebViewEnroll::handlePageHTML(const std::string& html) {
    LOG_INFO("htmlContent: " + html);
    if (html.find(kMarker) == std::string::npos) {
        LOG_INFO("HTML does not contain EnrollmentProfileDownloadURL");
        return;
    }
    LOG_INFO("HTML contains EnrollmentProfileDownloadURL");
    const auto address = profileAddress(html);
    if (!address) {
        LOG_INFO("webView Regex did not match EnrollmentProfileDownloadURL");
        enrollmentFailed();
        return;
    }
    LOG_INFO("webView Extracted URL: " + *address);
    const auto url = Url::parse(*address);
    if (!url) {
        LOG_INFO("webView Invalid URL string.");
        enrollmentFailed();
        return;
    }
    dismissEnrollmentWebView();
    downloadfile(*url);
}

void WebViewEnroll::downloadfile(const Url& url) {
    LOG_INFO("downloadfile==>", url.absoluteString());
    if (::strcasecmp(url.scheme().c_str(), "https") != 0) {
        // The file is opened for installation: it must come from a verified server.
        LOG_INFO("File download failed: only https addresses are fetched");
        enrollmentFailed();
        return;
    }
    Utility::createDocumentsFolderInsideCorvaneFolder();
    const Result<Url> dataFolder = Utility::dataFolderURL();
    if (!dataFolder.ok()) {
        LOG_INFO("Corvane Vorn directory not found.");
        enrollmentFailed();
        return;
    }
    const fs::path documents = dataFolder.value().filePath() / "Documents";
    const fs::path destination = documents / kProfileFileName;
    LOG_INFO("destination: " + destination.string());

    http::SessionConfiguration configuration = collaborators_.downloadConfiguration;
    configuration.temporaryFolder = documents;
    configuration.label = "webViewEnroll";
    const auto session = http::Session::make(std::move(configuration));
    session->downloadTask({.method = "GET", .url = url.absoluteString()},
                          [self = shared_from_this(), destination](http::DownloadResult result) {
                              self->downloaded(result, destination);
                          });
}

void WebViewEnroll::downloaded(const http::DownloadResult& result, const fs::path& destination) {
    LOG_INFO("response:", result.response ? std::to_string(result.response->statusCode) : "none",
             "location:", result.location ? result.location->string() : "none");
    if (result.error || !result.response || result.response->statusCode != 200 ||
        !result.location) {
        LOG_INFO("File download failed");
        enrollmentFailed();
        return;
    }
    // The fresh file sits beside the destination, so the rename replaces the old profile in one
    // step and a failure leaves it as it was.
    std::error_code error;
    // The session made the download root's alone (0600): the profile may carry secrets.
    fs::rename(*result.location, destination, error);
    if (error) {
        LOG_INFO(error.message());
        enrollmentFailed();
        return;
    }
    LOG_INFO("file saved");
    const auto installed = collaborators_.profiles->install(destination);
    if (installed) {
        LOG_INFO("Installed the profile " + installed.value().identifier);
        // The store keeps what it needs; no second copy stays behind.
        fs::remove(destination, error);
    } else {
        LOG_ERROR("The profile could not be installed: " + installed.error().description);
    }
    LOG_INFO("NSWorkspace opened  openFile " + destination.string());
    openProfilesSettings();
}

void WebViewEnroll::openProfilesSettings() {
    LOG_INFO("System Settings cannot be brought to the front on this system");
}

void WebViewEnroll::closeWebView() {
    DispatchQueue::main().async([self = shared_from_this()] {
        if (!self->collaborators_.presenter.isSheetPresented(kIdentifier)) {
            return;
        }
        self->collaborators_.notifications.post(kCrossButtonNotification);
        self->collaborators_.presenter.dismissSheet(kIdentifier);
    });
}

void WebViewEnroll::dismissEnrollmentWebView() {
    DispatchQueue::main().async([self = shared_from_this()] {
        if (self->collaborators_.presenter.isSheetPresented(kIdentifier)) {
            LOG_INFO("dismissViewController got called");
            self->collaborators_.presenter.dismissSheet(kIdentifier);
        } else {
            LOG_INFO("self.presenting is nil");
        }
    });
}

void WebViewEnroll::enrollmentFailed() {
    collaborators_.notifications.post(kFailedNotification);
    DispatchQueue::main().async([self = shared_from_this()] {
        if (self->collaborators_.presenter.isSheetPresented(kIdentifier)) {
            self->collaborators_.presenter.dismissSheet(kIdentifier);
        }
    });
}

}  // namespace corvane
