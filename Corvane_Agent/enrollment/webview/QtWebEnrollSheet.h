#pragma once

#include <memory>

#include "Corvane_Agent/enrollment/WebEnrollSheet.h"
#include "platform/ui/qt/ModelDialog.h"

class QPushButton;
class QWebEngineView;

namespace corvane::ui::qt {

// The enrollment web page "WebViewEnroll" over its model, a window-modal sheet of the enrollment
// window: a Qt WebEngine view loads the model's address once the sheet is made; each page that
// finishes loading hands its HTML (or the error of reading it) to the model, which watches for the
// profile's address. The round "✕" button at the top right is the model's close action, as are
// Escape and the window's close button. Pages come from the management server only: anything of
// another origin is refused (QtServerOnlyPage).
//
// Thread-safety: main thread only.
class QtWebEnrollSheet : public ModelDialog {
    Q_OBJECT

  public:
    // The script whose result is a finished page's HTML.
    static constexpr const char* kPageHTMLScript = "document.documentElement.outerHTML.toString()";

    QtWebEnrollSheet(std::shared_ptr<WebViewEnroll> model, QWidget* parent);
    ~QtWebEnrollSheet() override;

    WebViewEnroll& model() { return *model_; }
    QWebEngineView& webView() { return *view_; }
    QPushButton& closeButton() { return *close_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void bind(const std::string& name);
    void pageFinished(bool ok);

    const std::shared_ptr<WebViewEnroll> model_;
    QWebEngineView* view_;
    QPushButton* close_;
};

}  // namespace corvane::ui::qt
