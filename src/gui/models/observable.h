#pragma once

// A process-wide value that tells its listeners when it changes (and only then).

#include <functional>
#include <map>
#include <utility>

namespace corvell {

template <typename T>
class Observable {
 public:
  using Listener = std::function<void()>;
  using ListenerId = int;

  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& value() const { return value_; }

  // Setting the value it already has notifies nobody.
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    // A listener may remove itself (or another) while being told: walk a copy.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) {
      if (listeners_.count(id)) listener();
    }
  }

  ListenerId addListener(Listener listener) {
    const ListenerId id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
  }
  void removeListener(ListenerId id) { listeners_.erase(id); }
  std::size_t listenerCount() const { return listeners_.size(); }

 private:
  T value_;
  std::map<ListenerId, Listener> listeners_;
  ListenerId nextId_ = 1;
};

}  // namespace corvell
