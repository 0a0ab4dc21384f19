#include "testing_framework/qt/QtTestCoreWebView.h"

#include <QGraphicsOpacityEffect>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <utility>
#include <vector>

namespace corvane::testing_framework::qt {

namespace {

// An off-the-record profile has no storage name.
constexpr const char* kOffTheRecordName = "off-the-record";

class QtProfileDataStore : public TestCoreDataStore {
  public:
    explicit QtProfileDataStore(QWebEngineProfile* profile) : profile_(profile) {}

    void removeAllCookies() override {
        if (profile_) {
            profile_->cookieStore()->deleteAllCookies();
        }
    }
    void fetchCacheRecords(std::function<void(std::vector<std::string>)> completion) override {
        std::vector<std::string> records;
        if (profile_) {
            records.push_back(profile_->isOffTheRecord() ? std::string(kOffTheRecordName)
                                                         : profile_->storageName().toStdString());
        }
        completion(std::move(records));
    }
    // The engine starts the clearing and reports nothing when it ends.
    void removeCacheData(std::function<void()> completion) override {
        if (profile_) {
            profile_->clearHttpCache();
        }
        completion();
    }

  private:
    const QPointer<QWebEngineProfile> profile_;
};

}  // namespace

QtTestCoreWebView::QtTestCoreWebView(QWebEngineView* view) : view_(view) {}

std::optional<std::string> QtTestCoreWebView::url() const {
    if (!view_ || view_->url().isEmpty()) {
        return std::nullopt;
    }
    return view_->url().toString().toStdString();
}

void QtTestCoreWebView::load(const TestCoreRequest& request) {
    if (!view_) {
        return;
    }
    QWebEngineHttpRequest httpRequest(QUrl(QString::fromStdString(request.url)));
    for (const auto& [name, value] : request.headers) {
        httpRequest.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    view_->load(httpRequest);
}

void QtTestCoreWebView::stopLoading() {
    if (view_) {
        view_->stop();
    }
}

void QtTestCoreWebView::setAlpha(double alpha) {
    if (!view_) {
        return;
    }
    if (alpha >= 1.0) {
        view_->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view_->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect;
        view_->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

std::shared_ptr<TestCoreDataStore> QtTestCoreWebView::dataStore() {
    if (!view_) {
        return nullptr;
    }
    return std::make_shared<QtProfileDataStore>(view_->page()->profile());
}

}  // namespace corvane::testing_framework::qt
