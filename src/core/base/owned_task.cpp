/*
 * Supplies the logging and the running count behind startOwned. catchStray holds an OwnedTaskCount
 * while it awaits the task and hands an escaping exception to logStrayException. The count is a
 * plain variable without locking, so these calls must stay on one thread.
 */
#include "core/base/owned_task.h"

#include <QLoggingCategory>

namespace corvell {

namespace {

Q_LOGGING_CATEGORY(lcTasks, "corvell.tasks", QtWarningMsg)

std::size_t runningOwnedTasks = 0;

}  // namespace

namespace detail {

QString ownerName(const QObject* owner) {
  if (!owner) return QStringLiteral("(no owner)");
  QString name = QString::fromLatin1(owner->metaObject()->className());
  if (!owner->objectName().isEmpty()) name += QStringLiteral(" \"%1\"").arg(owner->objectName());
  return name;
}

void logStrayException(const QString& owner, const char* what, std::exception_ptr error) {
  QString text;
  try {
    // Rethrowing lets the handlers sort the exception by type; error must not be null.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("not a std::exception");
  }
  qCWarning(lcTasks).noquote() << owner + QStringLiteral(": ") + QString::fromUtf8(what) +
                                      QStringLiteral(" ended with an exception: ") + text;
}

OwnedTaskCount::OwnedTaskCount() {
  ++runningOwnedTasks;
}
// Runs as well when a suspended coroutine's frame is destroyed, so the count still comes down.
OwnedTaskCount::~OwnedTaskCount() {
  --runningOwnedTasks;
}

}  // namespace detail

std::size_t ownedTasksRunning() {
  return runningOwnedTasks;
}

}  // namespace corvell
