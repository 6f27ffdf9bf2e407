#pragma once

#include <optional>
#include <utility>
#include <variant>

// A value, or why there is none. Failure is told by the presence of `error` alone: a result
// without an error holds its value (or, for `Done`, nothing was asked of it).
template <typename T, typename E> struct Result {
    std::optional<T> value;
    std::optional<E> error;

    bool ok() const { return !error.has_value(); }
    static Result success(T v) { return {std::move(v), std::nullopt}; }
    static Result failure(E e) { return {std::nullopt, std::move(e)}; }
};

// The result of an action that gives nothing back but its success.
template <typename E> using Done = Result<std::monostate, E>;

template <typename E> Done<E> done() {
    return Done<E>::success(std::monostate{});
}
