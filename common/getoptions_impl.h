// Private declarations of the option library: the per-call option table and
// the handlers that the scan dispatches to. Shared by the getoptions_*.cpp
// sources and their tests; not part of the public interface.
#pragma once

#include <cstdarg>
#include <string_view>

#include "vxc.h"

namespace vxc {

// What an entry is, decided once from its spec when the table is built;
// everything that acts on an entry switches on it. The specials (names
// that begin with '<') come last.
enum class OptionKind : unsigned char {
  kFlag,              // 0: set to 1
  kNegatable,         // '!': 1, or 0 with the "no" prefix
  kString,            // 's': char buffer of limit bytes
  kInt,               // 'i': int, 32-bit range
  kLong,              // 'l': long
  kUnsigned,          // 'u': unsigned, 32-bit range
  kUnsignedLong,      // 'p': unsigned long
  kLongLong,          // 'n': long long
  kUnsignedLongLong,  // 'x': unsigned long long
  kDouble,            // 'd': double
  kIntArray,          // 'I'
  kDoubleArray,       // 'D'
  kStringArray,       // 'S'
  kStringInt,         // 'z': a string, then an int in second_target
  kCallback,          // 't': callback with a result
  kStrCallback,       // 'Z': plain callback
  kUnknown,           // any other letter: fails when used
  kHelp,              // <HELP>
  kHelpFunc,          // <HELPFUNC>
  kVersion,           // <VERSION>
  kVersFunc,          // <VERSFUNC>
  kDsn,               // <DSN>
  kConnStr,           // <CONNSTR>
  kInteger,           // <INTEGER>
  kReal,              // <REAL>
  kInertSpecial,      // any other name that begins with '<': matches nothing
};

constexpr bool is_special(OptionKind kind) noexcept {
  return kind >= OptionKind::kHelp;
}

// One declared option, in declaration order. Allocated with malloc and
// released by free_opt_list.
struct option_node {
  char* key;              // lookup name: a lower-cased copy of name, or name itself
  char* name;             // the option spec cut at its first "=" or trailing "!"
  int type;               // kind letter as written (0, '!', 's', ...), for messages
  OptionKind kind;        // what the entry is; see OptionKind
  void* target;           // caller's variable, buffer or array (object kinds)
  vxc_opt_func function;  // caller's function (kinds 't', 'Z', <HELPFUNC>, <VERSFUNC>)
  int limit;              // buffer size or maximum elements; 0 when none
  int count;              // elements stored so far (array kinds)
  int* second_target;     // element count (arrays) or integer ('z'); may be null
  int name_len;           // length of name
  void* user_data;        // handed to the kind 't' callback
  option_node* next;      // next entry in declaration order
};

using name_equal_fn = int (*)(const char*, const char*);

// The table of one call. The destructor releases every entry, so the table
// never outlives the call that built it.
struct option_list {
  option_node* head = nullptr;
  option_node* tail = nullptr;
  int flags = 0;
  char* msgbuf = nullptr;  // null also when the caller's size was not positive
  int msgbuf_size = 0;
  const char* cmdname = "";
  option_node** sorted = nullptr;  // entries whose key does not begin with '<'
  int sorted_count = 0;
  option_node* dsn_option = nullptr;
  option_node* connstr_option = nullptr;
  int dsn_given = 0;
  int connstr_given = 0;
  name_equal_fn name_equal = nullptr;
  int reported = 0;  // messages reported through opt_error so far

  option_list() = default;
  option_list(const option_list&) = delete;
  option_list& operator=(const option_list&) = delete;
  ~option_list();
};

// ---- table and messages (getoptions.cpp) ---------------------------------
void init_option_list(option_list* list, int flags, char* msgbuf, int msgbuf_size,
                      const char* cmdname) noexcept;
// Registers the groups of option specs up to the closing null pointer;
// 1, or 0 after a message.
int add_options(option_list* list, va_list* specs) noexcept;
void free_opt_list(option_list* list) noexcept;
// Appends a message to the list's buffer (and standard error with
// VXC_OPT_ECHO). Always returns 0, the handlers' failure value.
int opt_error(option_list* list, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
// Lower-cased malloc copy of text, or null.
char* str_lc_dup(const char* text) noexcept;
int str_equal(const char* a, const char* b) noexcept;
int str_equal_ignore(const char* a, const char* b) noexcept;

// ---- scan and option values (getoptions_scan.cpp) -------------------------
int parse_args(option_list* list, int argc, char** argv) noexcept;
// Whether count arguments are left from index on, before argc and before
// any null entry.
bool has_args(int index, int argc, char* const* argv, int count) noexcept;
// Reports that the option named optname lacks its argument; returns 0.
int missing_argument(option_list* list, const char* optname) noexcept;
// The value of a kind that takes one: the inline value, else the argument
// at index, which the caller takes once it accepts the value. Null after
// the missing-argument message.
const char* option_value(option_list* list, const char* optname, int index, int argc,
                         char* const* argv, const char* inline_value) noexcept;

// Where a text value for a buffer comes from. A value argument (or the
// operand) is checked only when there is a buffer to store it; the rest of
// a cluster and VX_CONNSTR are held to the limit even without one, and
// VX_CONNSTR has its own too-long message.
enum class TextSource { kArgument, kClusterRest, kEnvironment };

// Copies text with its NUL into the entry's buffer; 0 after the too-long
// message (naming optname, unused for VX_CONNSTR, and the longest value
// accepted, limit - 1) when they do not fit in limit bytes.
int store_text(option_list* list, option_node* entry, const char* optname, std::string_view text,
               TextSource source = TextSource::kArgument) noexcept;

// ---- numbers (getoptions_number.cpp) --------------------------------------
// The numeric kinds are kInt to kDouble; the integer arrays and the integer
// of kind 'z' read as kInt, the double arrays as kDouble.

// What to do with a number beyond the range of its kind: refuse it, or
// bring it to the nearest end of the range.
enum class RangeRule { kRefuse, kClamp };

// What reading a number found, in the order the checks are made.
enum class NumberCheck { kOk, kOutOfRange, kBad, kTrailing };

union NumericValue {
  int i;
  long l;
  unsigned u;
  unsigned long p;
  long long n;
  unsigned long long x;
  double d;
};

struct Number {
  NumericValue value{};
  NumberCheck check = NumberCheck::kBad;
};

// Reads text as one number of the kind (integers in automatic base,
// leading white space and a sign accepted). kOk only when the whole text
// is the number.
Number read_number(OptionKind kind, const char* text, RangeRule rule) noexcept;
// Stores the value as the kind's type (nothing when target is null).
void store_number(OptionKind kind, void* target, const NumericValue& value) noexcept;
// A value argument: stored when the whole text is a number within the
// kind's range; else 0 after the out-of-range, bad or trailing-garbage
// message naming optname and text.
int store_number_arg(option_list* list, OptionKind kind, void* target, const char* optname,
                     const char* text) noexcept;
// A number written as the option word itself (<INTEGER>, <REAL>, the rest
// of a kind 'i' cluster): stored, brought into range, when the whole text is
// a number; else 0 without a message.
int store_number_word(OptionKind kind, void* target, const char* text) noexcept;

// ---- specials (getoptions_help.cpp) ----------------------------------------
int chk_special_option(option_list* list, option_node* entry, const char* word, int* index,
                       int argc, char** argv) noexcept;

// ---- handlers of the array, callback and string-integer kinds
// (getoptions_array.cpp). Each returns non-zero on success, 0 after a
// message; index points at the first argument after the option word.
int get_int_array_arg(option_list* list, option_node* entry, const char* optname, int* index,
                      int argc, char** argv) noexcept;
int get_dbl_array_arg(option_list* list, option_node* entry, const char* optname, int* index,
                      int argc, char** argv) noexcept;
int get_str_array_arg(option_list* list, option_node* entry, const char* optname, int* index,
                      int argc, char** argv) noexcept;
int get_str_int_arg(option_list* list, option_node* entry, const char* optname, int* index,
                    int argc, char** argv) noexcept;
int do_callback_str(option_list* list, option_node* entry, const char* optname, int* index,
                    int argc, char** argv, const char* value) noexcept;
int do_callback_val(option_list* list, option_node* entry, const char* optname, int* index,
                    int argc, char** argv, const char* value) noexcept;

}  // namespace vxc
