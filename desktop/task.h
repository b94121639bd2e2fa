#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace desktop {

// A move-only one-shot callable `void()`: lets tasks own move-only values such as a Responder, which
// std::function (copyable only) cannot. Not thread-safe itself; hand it over whole.
class Task {
 public:
  Task() = default;
  template <class F,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_v<std::decay_t<F>&>>>
  Task(F&& fn) : m_impl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn))) {}  // NOLINT: implicit

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  explicit operator bool() const { return m_impl != nullptr; }
  void operator()() { m_impl->call(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> m_impl;
};

}  // namespace desktop
