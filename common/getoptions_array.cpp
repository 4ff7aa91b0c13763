// Option library: the array, callback and string-integer kinds.
#include "vxc.h"
#include "getoptions_impl.h"
#include "internal.h"

namespace {

int not_yet(option_list* list, const option_node* entry) noexcept {
  return opt_error(list, "%s: unknown option type %c\n", list->cmdname, entry->type);
}

}  // namespace

// TODO: the array, callback and string-integer kinds are not handled yet;
// until they are, options of these kinds fail when used.
int get_int_array_arg(option_list* list, option_node* entry, const char*, int*, int,
                      char**) noexcept {
  return not_yet(list, entry);
}
int get_dbl_array_arg(option_list* list, option_node* entry, const char*, int*, int,
                      char**) noexcept {
  return not_yet(list, entry);
}
int get_str_array_arg(option_list* list, option_node* entry, const char*, int*, int,
                      char**) noexcept {
  return not_yet(list, entry);
}
int get_str_int_arg(option_list* list, option_node* entry, const char*, int*, int,
                    char**) noexcept {
  return not_yet(list, entry);
}
int do_callback_str(option_list* list, option_node* entry, const char*, int*, int, char**,
                    const char*) noexcept {
  return not_yet(list, entry);
}
int do_callback_val(option_list* list, option_node* entry, const char*, int*, int, char**,
                    const char*) noexcept {
  return not_yet(list, entry);
}
