/*
 * Drives a real NotificationQueue under a shortened time scale and records what its currentChanged
 * signal leaves as current. One test follows three notifications to the final empty state, one
 * measures that a notification keeps its time before the next takes over, and one pins the colours
 * of three levels.
 */
#include "gui/models/notification_queue.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <vector>

#include "gui/models/qstring_print.h"
#include "support/wait_until.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using Level = NotificationQueue::Level;
using Notification = NotificationQueue::Notification;

TEST(NotificationQueue, OneAtATimeInOrderThenNone) {
  test::ScopedTimeScale fast(0.01);  // 4 s -> 40 ms
  NotificationQueue queue;
  std::vector<std::optional<Notification>> seen;
  QObject::connect(&queue, &NotificationQueue::currentChanged,
                   [&] { seen.push_back(queue.current()); });

  queue.show("Saved", Level::success);
  queue.show("Upload failed", Level::error);
  queue.show("Checking for updates");
  // The first shows at once; the others wait.
  ASSERT_TRUE(queue.current());
  EXPECT_EQ(queue.current()->text, "Saved");
  EXPECT_EQ(queue.pendingCount(), 2);

  // Three notifications give four changes: one as each becomes current and a last one when nothing
  // is left, which arrives as std::nullopt.
  ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 4; }));
  const std::vector<std::optional<Notification>> expected = {
      Notification{"Saved", Level::success},
      Notification{"Upload failed", Level::error},
      Notification{"Checking for updates", Level::info},
      std::nullopt,
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(queue.pendingCount(), 0);
}

TEST(NotificationQueue, EachStaysItsFullTime) {
  test::ScopedTimeScale fast(0.05);  // 4 s -> 200 ms
  NotificationQueue queue;
  QElapsedTimer shown;
  shown.start();
  queue.show("one");
  queue.show("two");
  ASSERT_TRUE(test::waitUntil([&] { return queue.current() && queue.current()->text == "two"; }));
  // 4 s at scale 0.05 is 200 ms; the bound of 190 leaves 10 ms for timer inaccuracy. The clock
  // starts before the first show(), so it cannot measure too little.
  EXPECT_GE(shown.elapsed(), 190);
  queue.clear();
  EXPECT_FALSE(queue.current());
  EXPECT_EQ(queue.pendingCount(), 0);
}

TEST(NotificationQueue, Colours) {
  EXPECT_EQ(NotificationQueue::colorFor(Level::info), ColorRole::blue);
  EXPECT_EQ(NotificationQueue::colorFor(Level::success), ColorRole::green);
  EXPECT_EQ(NotificationQueue::colorFor(Level::error), ColorRole::red);
}

}  // namespace
}  // namespace corvell
