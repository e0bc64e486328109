#pragma once
// A value or the text of the failure that prevented it. The application layer
// reports failures to the user, so the text is what a message box shows.
#include <optional>
#include <string>
#include <utility>

template <class T>
class TResult {
 public:
  TResult(T value) : value_(std::move(value)) {}
  static TResult Failure(std::string error) {
    TResult result;
    result.error_ = std::move(error);
    return result;
  }

  bool Ok() const { return value_.has_value(); }
  explicit operator bool() const { return Ok(); }
  const T& Value() const { return *value_; }
  T& Value() { return *value_; }
  const std::string& Error() const { return error_; }

 private:
  TResult() = default;
  std::optional<T> value_;
  std::string error_;
};

template <>
class TResult<void> {
 public:
  TResult() = default;
  static TResult Failure(std::string error) {
    TResult result;
    result.ok_ = false;
    result.error_ = std::move(error);
    return result;
  }

  bool Ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& Error() const { return error_; }

 private:
  bool ok_ = true;
  std::string error_;
};
