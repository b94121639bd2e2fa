#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace varnel {

// The error side of a Result, as std::unexpected would hold it.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : m_error(std::move(error)) {}
  const E& error() const& { return m_error; }
  E&& error() && { return std::move(m_error); }

 private:
  E m_error;
};

Unexpected(const char*)->Unexpected<std::string>;

// Builds the error side of a Result<T, std::string> from a text.
inline Unexpected<std::string> fail(std::string message) { return Unexpected<std::string>(std::move(message)); }

// A value or an error, shaped like std::expected (which g++ 12 lacks). Reading the side that is not held is a bug.
// Plain value type: as thread-safe as its contents.
template <class T, class E = std::string>
class Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                     !std::is_same_v<std::decay_t<U>, Unexpected<E>>>>
  Result(U&& value) : m_data(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit like expected
  template <class G>
  Result(Unexpected<G> error) : m_data(std::in_place_index<1>, std::move(error).error()) {}  // NOLINT

  bool has_value() const { return m_data.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(m_data);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(m_data);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(m_data));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  const E& error() const& {
    assert(!has_value());
    return std::get<1>(m_data);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(m_data));
  }

 private:
  std::variant<T, E> m_data;
};

// Success without a value, or an error.
template <class E>
class Result<void, E> {
 public:
  Result() = default;
  template <class G>
  Result(Unexpected<G> error) : m_failed(true), m_error(std::move(error).error()) {}  // NOLINT

  bool has_value() const { return !m_failed; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }
  const E& error() const& {
    assert(m_failed);
    return m_error;
  }
  E&& error() && {
    assert(m_failed);
    return std::move(m_error);
  }

 private:
  bool m_failed = false;
  E m_error{};
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace varnel
