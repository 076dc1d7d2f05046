#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace vq {

// The error side of a Result; `Err{e}` converts to any Result whose error type accepts it.
template <class E>
struct Err {
  // A constructor rather than aggregate initialisation, so that `Err(e)` also builds with
  // compilers without parenthesised aggregate initialisation (clang 14, used for fuzzing).
  Err(E e) : error(std::move(e)) {}
  E error;
};
template <class E>
Err(E) -> Err<E>;

// A value or an error. The core reports failures through this type; exceptions are panics.
template <class T, class E>
class Result {
 public:
  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Err<F> err) : v_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  bool operator==(const Result&) const = default;

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Unit {
  bool operator==(const Unit&) const = default;
};

}  // namespace vq
