#include "platform/ui/qt/QtMainLoop.h"

#include <QApplication>
#include <QMetaObject>
#include <atomic>

#include "platform/dispatch/DispatchQueue.h"

namespace corvane::ui::qt {

namespace {

// Drains the main queue from Qt's loop. A burst of submissions posts one wake-up: the flag is
// cleared before the queue is drained, so a block submitted meanwhile posts the next one.
class MainQueuePump {
  public:
    // Wake-ups may still be queued in Qt when a loop ends; the pump lives as long as the process,
    // so a later loop that delivers them finds it.
    static MainQueuePump& shared() {
        static MainQueuePump pump;
        return pump;
    }

    void reset() { posted_.store(false); }

    void wake() {
        if (posted_.exchange(true)) {
            return;
        }
        QMetaObject::invokeMethod(
            qApp, [this] { drain(); }, Qt::QueuedConnection);
    }

  private:
    void drain() {
        posted_.store(false);
        MainRunLoop::runPending();
        if (MainRunLoop::takeStopRequest()) {
            QCoreApplication::exit(0);
        }
    }

    std::atomic<bool> posted_{false};
};

}  // namespace

int runMainLoop() {
    QApplication::setQuitOnLastWindowClosed(false);
    MainQueuePump& pump = MainQueuePump::shared();
    pump.reset();
    MainRunLoop::attachForeignLoop([&pump] { pump.wake(); });
    // Blocks submitted before the loop was attached, and a stop that came before it, are seen at
    // once.
    pump.wake();
    const int exitCode = QApplication::exec();
    MainRunLoop::detachForeignLoop();
    return exitCode;
}

}  // namespace corvane::ui::qt
