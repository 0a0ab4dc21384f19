#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "Corvane_Agent/shell/qt/ShellIcons.h"
#include "Corvane_Agent/shell/qt/core/DesktopModule.h"
#include "Corvane_Agent/wiring/qt/QtDesktopToolkit.h"
#include "platform/ui/qt/QtMainLoop.h"

namespace corvane::wiring::qt {

namespace {

// The desktop module's side of DesktopModule: the process's QApplication and what is made on it.
class QtDesktopModule : public shell::qt::DesktopModule {
  public:
    void startApplication(int& argc, char** argv) override {
        // The App Store tab's web view: Chromium's sandbox refuses this root process, and its
        // views share one GL context with the widgets'.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        application_ = std::make_unique<QApplication>(argc, argv);
    }

    DesktopToolkit makeToolkit() override { return makeQtDesktopToolkit(); }

    void whenActivated(std::function<void()> activated) override {
        QObject::connect(application_.get(), &QGuiApplication::applicationStateChanged,
                         [activated = std::move(activated)](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) {
                                 activated();
                             }
                         });
    }

    int runMainLoop() override { return ui::qt::runMainLoop(); }

    std::string appIconPng(int pixels) override {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!shell::qt::applicationIconImage(pixels).save(&buffer, "PNG")) {
            return {};
        }
        return std::string(png.constData(), static_cast<std::size_t>(png.size()));
    }

  private:
    std::unique_ptr<QApplication> application_;
};

}  // namespace

}  // namespace corvane::wiring::qt

extern "C" __attribute__((visibility("default"))) corvane::shell::qt::DesktopModule*
corvane_make_desktop() {
    return new corvane::wiring::qt::QtDesktopModule;
}
