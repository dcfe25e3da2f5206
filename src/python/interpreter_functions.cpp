#include "python/interpreter_functions.h"

#include "python/python.h"

#if defined(_WIN32)
#include "crc32/windows_api.h"
#else
#include <dlfcn.h>
#endif

namespace vantrel::python {

#if defined(_WIN32)

// The DLL that holds the interpreter's functions (python3XY.dll; python3.dll
// forwards to it): the one that PyBytes_Size, an import of this module, resolved
// into.
void* find_interpreter_function(const char* name) noexcept {
    HMODULE interpreter = nullptr;
    const auto known = reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&PyBytes_Size));
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            known, &interpreter)) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(interpreter, name));
}

#else

// The interpreter's functions are in the global scope of the process (the
// executable's or libpython's dynamic symbols), where this module's own imports
// of them were resolved.
void* find_interpreter_function(const char* name) noexcept { return dlsym(RTLD_DEFAULT, name); }

#endif

}  // namespace vantrel::python
