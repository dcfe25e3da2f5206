#include "python/functions.h"

#include "binding/manifest.h"
#include "python/entry.h"
#include "python/results.h"

namespace vantrel::python {
namespace {

PyDoc_STRVAR(central_directory_range_doc,
             "central_directory_range(zip)\n--\n\n"
             "The `(start, length)` byte range of the ZIP central directory.");
constexpr Parameters<1> central_directory_range_params{"central_directory_range", {"zip"}};

PyRef central_directory_range(ByteView zip) {
    const auto range = binding::central_directory_range(zip);
    if (!range) return map_err(range.error());
    return new_tuple(new_int(range->start), new_int(range->end - range->start));
}

PyDoc_STRVAR(manifest_path_doc,
             "manifest_path()\n--\n\n"
             "The path the Manifest Store is stored at inside the container.");

PyRef manifest_path() { return new_str(binding::MANIFEST_PATH); }

// Registration order is the order of __all__. The method records live as long as
// the process, since the function objects point at them.
PyMethodDef rows[] = {
    keyword_row<central_directory_range, central_directory_range_params>(
        central_directory_range_doc),
    noargs_row<manifest_path>("manifest_path", manifest_path_doc),
};

}  // namespace

std::span<PyMethodDef> function_rows() { return rows; }

}  // namespace vantrel::python
