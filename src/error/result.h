// Result<T>: a value or an Error, the return type of every engine operation;
// Result<void>: nothing or an Error, for a step that only checks. A second
// argument names another failure type (hashed_ranges' Refusal).
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "error/error.h"

namespace vantrel {

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, error) {}
    // A failure that E holds, such as an engine Error in a Result of another
    // failure type.
    template <class F>
        requires(!std::is_same_v<F, E> && !std::is_convertible_v<F, T> &&
                 std::is_convertible_v<F, E>)
    Result(F failure) : state_(std::in_place_index<1>, E(failure)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        assert(has_value() && "no value: the result holds an Error");
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(has_value() && "no value: the result holds an Error");
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(has_value() && "no value: the result holds an Error");
        return std::move(std::get<0>(state_));
    }
    E error() const noexcept {
        assert(!has_value() && "no Error: the result holds a value");
        return std::get<1>(state_);
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // Success, as `return {};` states it.
    Result() noexcept = default;
    Result(E error) noexcept : error_(error) {}
    template <class F>
        requires(!std::is_same_v<F, E> && std::is_convertible_v<F, E>)
    Result(F failure) noexcept : error_(E(failure)) {}

    bool has_value() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    E error() const noexcept {
        assert(!has_value() && "no Error: the result holds success");
        return *error_;
    }

private:
    std::optional<E> error_;
};

}  // namespace vantrel
