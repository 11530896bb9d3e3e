#pragma once

// Starting a task without awaiting it. A QCoro task starts at once and runs on the event loop;
// one that nobody awaits keeps whatever it throws to itself, where nobody hears of it. Every task
// the program starts that way goes through startOwned, which names the object the task belongs
// to: an exception that gets out is logged under that name (category "corvell.tasks"), and
// `onDone` runs only while the owner still exists. The task itself is not cancelled when its
// owner goes: a coroutine that outlives its owner checks a QPointer before touching it.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <cstddef>
#include <exception>
#include <utility>

namespace corvell {

namespace detail {

// "corvell::HomeViewModel", with the object's name in quotes when it has one.
QString ownerName(const QObject* owner);
void logStrayException(const QString& owner, const char* what, std::exception_ptr error);

// Counts the owned tasks between their start and their end.
struct OwnedTaskCount {
  OwnedTaskCount();
  ~OwnedTaskCount();
  OwnedTaskCount(const OwnedTaskCount&) = delete;
  OwnedTaskCount& operator=(const OwnedTaskCount&) = delete;
};

template <typename T>
QCoro::Task<void> catchStray(QCoro::Task<T> task, QString owner, const char* what) {
  const OwnedTaskCount counted;
  try {
    co_await std::move(task);
  } catch (...) {
    logStrayException(owner, what, std::current_exception());
  }
}

}  // namespace detail

// Starts `task`, owned by `owner`; `what` names the task in the log (a string literal).
template <typename T, typename OnDone>
void startOwned(QObject* owner, const char* what, QCoro::Task<T> task, OnDone onDone) {
  QCoro::connect(detail::catchStray(std::move(task), detail::ownerName(owner), what), owner,
                 std::move(onDone));
}

template <typename T>
void startOwned(QObject* owner, const char* what, QCoro::Task<T> task) {
  startOwned(owner, what, std::move(task), [] {});
}

// How many owned tasks have started and not yet ended (on the main thread, where they all run).
std::size_t ownedTasksRunning();

}  // namespace corvell
