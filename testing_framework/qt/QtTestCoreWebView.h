#pragma once

#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "testing_framework/TestCoreWebView.h"

class QWebEngineView;

// The testing framework's web view over a Qt WebEngine view. The engine has no per-request cache
// policy: the cleared HTTP cache and the request's "Cache-Control" header do its work. The alpha
// is an opacity effect on the view, removed again when the view is opaque. The website data is
// the view's profile: one cache record named after the profile's storage name ("off-the-record"
// for a profile that keeps nothing on disk, such as the engine's default one); the cookies are the
// profile's cookie store.
//
// Thread-safety: main thread only. The view belongs to its widget parent: once it is destroyed,
// exists() is false and every call does nothing.
namespace corvane::testing_framework::qt {

class QtTestCoreWebView : public TestCoreWebView {
  public:
    explicit QtTestCoreWebView(QWebEngineView* view);

    bool exists() const override { return !view_.isNull(); }
    std::optional<std::string> url() const override;
    void load(const TestCoreRequest& request) override;
    void stopLoading() override;
    void setAlpha(double alpha) override;
    std::shared_ptr<TestCoreDataStore> dataStore() override;

  private:
    const QPointer<QWebEngineView> view_;
};

}  // namespace corvane::testing_framework::qt
