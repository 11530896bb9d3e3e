// Tasks started without being awaited: a stray exception is logged under the owner's name, and
// the continuation runs only while the owner exists.

#include "core/base/owned_task.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace corvell {
namespace {

// A Qt message handler is a plain function without state of its own, so the living TaskLog lends
// it its list through this pointer. Null means that nobody is collecting.
QStringList* capturedWarnings = nullptr;

// Messages of other types or categories are dropped, not passed on to the previous handler, for as
// long as this one is installed.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && capturedWarnings && QByteArray(context.category) == "corvell.tasks")
    capturedWarnings->append(message);
}

// Collects what the "corvell.tasks" category says while it lives.
class TaskLog {
 public:
  // The list is set before the handler goes in, and the destructor undoes both in reverse, so the
  // handler never sees a dangling list. Two of these must not overlap: the inner one's end would
  // clear the pointer for the outer one.
  TaskLog() {
    capturedWarnings = &lines_;
    previous_ = qInstallMessageHandler(capture);
  }
  ~TaskLog() {
    qInstallMessageHandler(previous_);
    capturedWarnings = nullptr;
  }
  const QStringList& lines() const { return lines_; }

 private:
  QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};

// The sleeping tasks resume only when the event loop runs, so the wait has to process events.
// After ten seconds it gives up, so a lost continuation fails the test instead of hanging it.
bool runUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(std::chrono::seconds(10));
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// The flag is shared because the task can outlive the owner: the coroutine keeps its own reference
// to it.
QCoro::Task<int> answerLater(std::shared_ptr<bool> finished) {
  co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  *finished = true;
  co_return 7;
}

QCoro::Task<void> failLater(std::shared_ptr<bool> finished, bool standard) {
  co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  *finished = true;
  // One exception carries a text to log; the int has none and needs the catch-all wording.
  if (standard) throw std::runtime_error("disk went away");
  throw 42;
}

TEST(OwnedTask, AStrayExceptionIsLoggedUnderItsOwnersName) {
  TaskLog log;
  QObject owner;
  owner.setObjectName(QStringLiteral("home"));
  for (const bool standard : {true, false}) {
    auto finished = std::make_shared<bool>(false);
    bool done = false;
    // The continuation is awaited after a failing task too, so an exception does not cancel it.
    // Waiting also keeps the captured local alive until it has been used.
    startOwned(&owner, "scan", failLater(finished, standard), [&done] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }
  EXPECT_EQ(log.lines(),
            (QStringList{"QObject \"home\": scan ended with an exception: disk went away",
                         "QObject \"home\": scan ended with an exception: not a std::exception"}));
}

TEST(OwnedTask, TheContinuationRunsOnlyWhileTheOwnerExists) {
  TaskLog log;
  struct Case {
    const char* name;
    bool ownerGoes;
    bool continued;
  };
  for (const Case& c : {Case{"owner stays", false, true}, Case{"owner goes", true, false}}) {
    SCOPED_TRACE(c.name);
    auto owner = std::make_unique<QObject>();
    auto finished = std::make_shared<bool>(false);
    bool continued = false;
    startOwned(owner.get(), "answer", answerLater(finished), [&continued] { continued = true; });
    // The task is still in its 5 ms sleep here, so the owner disappears between the start and the
    // end of the task.
    if (c.ownerGoes) owner.reset();
    // The task itself runs to its end either way.
    ASSERT_TRUE(runUntil([&] { return *finished; }));
    // The flag is set just before the task returns, so one more pass of the loop gives a late
    // continuation its chance to run before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(continued, c.continued);
  }
  // Neither a normal end nor a vanished owner is worth a warning.
  EXPECT_TRUE(log.lines().isEmpty());
}

}  // namespace
}  // namespace corvell
