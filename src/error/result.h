// Result<T>: a value or an Error, the return type of every engine operation;
// Result<void>: nothing or an Error, for a step that only checks.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "error/error.h"

namespace vantrel {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, error) {}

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
    Error error() const noexcept {
        assert(!has_value() && "no Error: the result holds a value");
        return std::get<1>(state_);
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // Success, as `return {};` states it.
    Result() noexcept = default;
    Result(Error error) noexcept : error_(error) {}

    bool has_value() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    Error error() const noexcept {
        assert(!has_value() && "no Error: the result holds success");
        return *error_;
    }

private:
    std::optional<Error> error_;
};

}  // namespace vantrel
