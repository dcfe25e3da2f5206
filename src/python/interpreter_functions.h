// Interpreter functions looked up by name while the module runs, for the few that
// the stable ABI of the oldest interpreter served does not list: the one place
// where the surface asks the platform's loader for a symbol.
#pragma once

namespace vantrel::python {

// The address of the interpreter's exported function `name`, or null when the
// process that loaded the module has none. Asked afresh on each call: nothing is
// kept between calls.
void* find_interpreter_function(const char* name) noexcept;

}  // namespace vantrel::python
