// Option library: the array, callback and string-integer kinds.
#include <cstring>

#include "vxc.h"
#include "getoptions_impl.h"
#include "internal.h"

namespace vxc {

namespace {

constexpr int kCallbackMsgSize = 256;

// Makes room for one more element: false after the too-many message.
bool has_room(option_list* list, const option_node* entry) noexcept {
  if (entry->count < entry->limit) return true;
  opt_error(list, "%s: too many %s options specified", list->cmdname, entry->name);
  return false;
}

void count_stored(option_node* entry) noexcept {
  ++entry->count;
  if (entry->second_target != nullptr) *entry->second_target = entry->count;
}

// The integer and double arrays: following arguments that read as numbers
// of the element kind within its range, up to the first that does not.
template <typename T, OptionKind kElement>
int get_number_array(option_list* list, option_node* entry, const char* optname, int* index,
                     int argc, char** argv) noexcept {
  if (!has_args(*index, argc, argv, 1)) return missing_argument(list, optname);
  int taken = 0;
  while (has_args(*index, argc, argv, 1)) {
    Number n = read_number(kElement, argv[*index], RangeRule::kRefuse);
    if (n.check != NumberCheck::kOk) break;
    if (entry->target != nullptr) {
      if (!has_room(list, entry)) return 0;
      store_number(kElement, static_cast<T*>(entry->target) + entry->count, n.value);
      count_stored(entry);
    }
    ++*index;
    ++taken;
  }
  if (taken == 0) return opt_error(list, "%s: No arguments to %s", list->cmdname, entry->name);
  return 1;
}

// The value of a callback kind, taken at once when it is the next argument
// (a rejected value counts as taken). Null after the missing-argument
// message.
const char* callback_value(option_list* list, const char* optname, int* index, int argc,
                           char** argv, const char* value) noexcept {
  const char* text = option_value(list, optname, *index, argc, argv, value);
  if (text != nullptr && value == nullptr) ++*index;
  return text;
}

}  // namespace

int get_int_array_arg(option_list* list, option_node* entry, const char* optname, int* index,
                      int argc, char** argv) noexcept {
  return get_number_array<int, OptionKind::kInt>(list, entry, optname, index, argc, argv);
}

int get_dbl_array_arg(option_list* list, option_node* entry, const char* optname, int* index,
                      int argc, char** argv) noexcept {
  return get_number_array<double, OptionKind::kDouble>(list, entry, optname, index, argc, argv);
}

int get_str_array_arg(option_list* list, option_node* entry, const char* optname, int* index,
                      int argc, char** argv) noexcept {
  bool empty_ok = (list->flags & VXC_OPT_EMPTY_ARRAY) != 0;
  // A DSN or connection string still to come takes the last argument.
  int end = argc;
  if ((list->dsn_option != nullptr || list->connstr_option != nullptr) && !list->dsn_given &&
      !list->connstr_given)
    end = argc - 1;
  if (!has_args(*index, argc, argv, 1)) return empty_ok ? 1 : missing_argument(list, optname);
  int taken = 0;
  while (has_args(*index, end, argv, 1)) {
    const char* arg = argv[*index];
    if (arg[0] == '-') {
      if (taken > 0 || empty_ok) return 1;
      return opt_error(list, "%s: No arguments to %s", list->cmdname, entry->name);
    }
    if (entry->target != nullptr) {
      if (!has_room(list, entry)) return 0;
      // The copies belong to the caller, who frees them.
      char* copy = strdup(arg);
      static_cast<char**>(entry->target)[entry->count] = copy;
      if (copy == nullptr)
        return opt_error(list, "%s: Out of memory, dup of %s.", list->cmdname, arg);
      count_stored(entry);
    }
    ++*index;
    ++taken;
  }
  return 1;
}

int get_str_int_arg(option_list* list, option_node* entry, const char* optname, int* index,
                    int argc, char** argv) noexcept {
  if (!has_args(*index, argc, argv, 2)) return missing_argument(list, optname);
  if (!store_text(list, entry, optname, argv[*index])) return 0;
  ++*index;
  if (!store_number_arg(list, OptionKind::kInt, entry->second_target, optname, argv[*index]))
    return 0;
  ++*index;
  return 1;
}

int do_callback_str(option_list* list, option_node* entry, const char* optname, int* index,
                    int argc, char** argv, const char* value) noexcept {
  const char* text = callback_value(list, optname, index, argc, argv, value);
  if (text == nullptr) return 0;
  if (entry->function != nullptr)
    reinterpret_cast<vxc_opt_str_callback>(entry->function)(optname, text);
  return 1;
}

int do_callback_val(option_list* list, option_node* entry, const char* optname, int* index,
                    int argc, char** argv, const char* value) noexcept {
  const char* text = callback_value(list, optname, index, argc, argv, value);
  if (text == nullptr) return 0;
  if (entry->function == nullptr) return 1;
  char msg[kCallbackMsgSize];
  msg[0] = '\0';
  int r = reinterpret_cast<vxc_opt_val_callback>(entry->function)(optname, text, entry->user_data,
                                                                  msg, kCallbackMsgSize);
  if (r != 0) return r;
  msg[kCallbackMsgSize - 1] = '\0';
  // A rejection without a reason still gets a message of its own.
  if (msg[0] == '\0')
    return opt_error(list, "%s: bad value '%s' for option %s", list->cmdname, text, optname);
  return opt_error(list, "%s: %s", list->cmdname, msg);
}

}  // namespace vxc
