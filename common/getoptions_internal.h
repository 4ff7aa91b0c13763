// The option library's internal core, shared by the argument-vector,
// argument-file and argument-string entry points.
#pragma once

#include <cstdarg>

namespace vxc {

// Builds the option table from the option specs, scans argv[1..argc-1] and
// releases the table. cmdname starts every message. Does not empty msgbuf:
// the public entry points do that first (init_errmsg). Returns the index of
// the first operand, or -1.
int getOptions(int argc, char** argv, int flags, char* msgbuf, int msgbuf_size, const char* cmdname,
               va_list specs) noexcept;

// Empties the caller's message buffer (when it is usable).
void init_errmsg(char* msgbuf, int msgbuf_size) noexcept;

// Appends one formatted message to the caller's buffer ("\n" first when it
// already holds text, everything cut at msgbuf_size - 1) and, with echo,
// writes the appended text and "\n" to standard error. For callers that
// have no option table.
void msgbuf_error(char* msgbuf, int msgbuf_size, int echo, const char* format, ...) noexcept
    __attribute__((format(printf, 4, 5)));

}  // namespace vxc
