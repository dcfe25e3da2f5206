// New Python objects for results. Each returns a new reference; when the
// interpreter cannot create one, the call fails internally (fail_api_call).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "bytes/byte_view.h"
#include "python/py_ref.h"

namespace vantrel::python {

PyRef new_bytes(ByteView bytes);

// A new bytes object of size bytes (at least 1), whose storage fill is given as a
// std::span<std::uint8_t> to write before anyone else can see the object: the
// rebuilds write their output straight into the result. When the interpreter has
// no memory for it, the call raises MemoryError.
template <class Fill>
PyRef new_bytes_filled(std::uint64_t size, Fill&& fill);
PyRef new_str(std::string_view utf8);
PyRef new_int(std::uint64_t value);
PyRef new_none();
PyRef new_bool(bool value);

// A tuple of the given items, in order; each item's reference passes to it.
template <class... Items>
PyRef new_tuple(Items&&... items);

// A list of size entries, each to be filled once with list_set.
PyRef new_list(std::size_t size);
void list_set(const PyRef& list, std::size_t index, PyRef item);

// A dict filled with dict_set, one key after another.
PyRef new_dict();
void dict_set(const PyRef& dict, const char* key, const PyRef& value);

namespace detail {
// The object and its storage, not yet written.
struct UnwrittenBytes {
    PyRef object;
    std::span<std::uint8_t> storage;
};
UnwrittenBytes new_unwritten_bytes(std::uint64_t size);
PyRef new_empty_tuple(std::size_t size);
void tuple_set(const PyRef& tuple, std::size_t index, PyRef item);
}  // namespace detail

template <class Fill>
PyRef new_bytes_filled(std::uint64_t size, Fill&& fill) {
    detail::UnwrittenBytes bytes = detail::new_unwritten_bytes(size);
    fill(bytes.storage);
    return std::move(bytes.object);
}

template <class... Items>
PyRef new_tuple(Items&&... items) {
    PyRef tuple = detail::new_empty_tuple(sizeof...(Items));
    std::size_t index = 0;
    (detail::tuple_set(tuple, index++, std::forward<Items>(items)), ...);
    return tuple;
}

}  // namespace vantrel::python
