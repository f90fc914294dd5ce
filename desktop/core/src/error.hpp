#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quornvale_core {

// An error message, optionally wrapped in context lines ("start microphone" over the system's
// reason). Users see only the outermost line; logs may show the whole chain.
class Error {
 public:
  explicit Error(std::string message) : lines_{std::move(message)} {}

  // Wraps this error in a context line, which becomes the outermost text.
  Error with_context(std::string line) &&;

  const std::string& message() const { return lines_.front(); }
  // "outer: inner: cause", for logs and tests.
  std::string chain() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> lines_;  // outermost first
};

// The value of an operation that can fail.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  Error&& take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }
  Error&& take_error() { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

}  // namespace quornvale_core
