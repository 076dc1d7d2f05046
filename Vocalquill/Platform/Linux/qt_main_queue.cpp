#include "Vocalquill/Platform/Linux/qt_main_queue.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace vqapp {

namespace {
constexpr std::string_view kMain = "main";
}

// Qt does not let an exception through its event loop: every block is run through runCaught.
void QtMainQueue::async(Task task) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [task = std::move(task)] { runCaught(task, kMain); },
      Qt::QueuedConnection);
}

void QtMainQueue::asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
  // A Qt timer must be started on the thread that owns it, so the timer is armed from the main
  // thread whatever thread asked for it.
  async([ms, item = std::move(item)] {
    QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(),
                       [item] { runCaught([&item] { item->perform(); }, kMain); });
  });
}

void QtMainQueue::sync(Task task) {
  if (isCurrent()) {
    runCaught(task, kMain);
    return;
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [task = std::move(task)] { runCaught(task, kMain); },
      Qt::BlockingQueuedConnection);
}

bool QtMainQueue::isCurrent() const {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace vqapp
