#pragma once

#include <optional>
#include <string>
#include <utility>

namespace flashweld {

// Why an input was refused: a sentence that names the file or field and the reason.
struct Problem {
  std::string problem;
};

// The result of a routine that may refuse its input as part of its job: the value, or the
// problem that says why there is none. What stops a command altogether is an exception instead
// (IoError, RefusedInput).
template <typename T>
class Checked {
 public:
  Checked(T value) : value_(std::move(value)) {}  // NOLINT: a value is a successful result
  Checked(Problem refusal) : problem_(std::move(refusal.problem)) {}  // NOLINT: so is a refusal

  explicit operator bool() const { return value_.has_value(); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  // Empty when there is a value.
  const std::string& problem() const { return problem_; }

 private:
  std::optional<T> value_;
  std::string problem_;
};

}  // namespace flashweld
