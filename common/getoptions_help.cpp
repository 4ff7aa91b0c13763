// Option library: the built-in special options (help, version, data source,
// connection string, numbers written as options) and the version banner.
#include <cstdio>
#include <cstdlib>

#include "vxc.h"
#include "getoptions_impl.h"
#include "internal.h"

namespace vxc {

namespace {

// The text before "Release" in the banner that vxc_get_version_name builds.
constexpr const char kProductName[] = "Vorlaxen";
// The banner and vxc_get_version_numbers both read this array, so they cannot disagree. Both also
// count on exactly five parts.
constexpr int kRelease[5] = {7, 0, 5, 2, 0};
constexpr int kBannerSize = 80;

bool is_help_word(const option_list* list, const char* word) noexcept {
  return str_equal(word, "?") || list->name_equal(word, "h") || list->name_equal(word, "help");
}

// The single letter goes through str_equal, while the full word uses the comparison chosen for the
// list.
bool is_version_word(const option_list* list, const char* word) noexcept {
  return str_equal(word, "V") || list->name_equal(word, "version");
}

// The two fixed spellings are accepted whichever comparison the list uses.
bool is_connstr_word(const option_list* list, const char* word) noexcept {
  return list->name_equal(word, "connstr") || str_equal(word, "connstr") ||
         str_equal(word, "connStr");
}

// With no function the option is still accepted and simply does nothing, because
// chk_special_option returns 1 after this call either way.
void call_function(const option_node* entry) noexcept {
  if (entry->function != nullptr) entry->function();
}

// Help and version end the process here, unless the caller asked to get
// control back.
int finish_builtin(const option_list* list) noexcept {
  // std::exit does not unwind the stack, so the destructor of the option list does not run on this
  // path. With VXC_OPT_NO_EXIT the 1 marks the word as accepted and the scan goes on.
  if ((list->flags & VXC_OPT_NO_EXIT) == 0) std::exit(0);
  return 1;
}

// A text supplied as the entry's target replaces the built-in banner; the local buffer is used
// only when there is none.
int print_version(const option_list* list, const option_node* entry) noexcept {
  char banner[kBannerSize];
  const char* text = static_cast<const char*>(entry->target);
  if (text == nullptr) text = vxc_get_version_name(banner, kBannerSize);
  std::printf("%s\n", text);
  return finish_builtin(list);
}

// The value after -dsn or -connstr: the next argument, copied into the
// special's buffer.
int take_source_value(option_list* list, option_node* entry, int* index, int argc, char** argv,
                      int* given) noexcept {
  // parse_args has already moved the index past the option word, so the element before it is that
  // word as typed, dashes included, ready for messages.
  const char* optarg = argv[*index - 1];
  const char* value = option_value(list, optarg, *index, argc, argv, nullptr);
  if (value == nullptr || !store_text(list, entry, optarg, value)) return 0;
  // The argument is taken and the source marked as given only after the value was accepted.
  // finish_operands reads that mark and then no longer looks for a positional source or
  // VX_CONNSTR.
  ++*index;
  *given = 1;
  return 1;
}

}  // namespace

// Returns 1 when the special accepted the word. A 0 means either no match or a refused value, and
// find_option then goes on to the next special and the later matching steps.
int chk_special_option(option_list* list, option_node* entry, const char* word, int* index,
                       int argc, char** argv) noexcept {
  switch (entry->kind) {
    case OptionKind::kInteger:
      // The dash is already gone, so "-12" arrives as "12" and stores 12. With both number
      // specials declared, "-1.5" fails here on its trailing ".5" and is left for <REAL>.
      return store_number_word(OptionKind::kInt, entry->target, word);
    case OptionKind::kReal:
      return store_number_word(OptionKind::kDouble, entry->target, word);
    case OptionKind::kHelp:
      if (!is_help_word(list, word)) return 0;
      vxc_dump_help(stdout, list->cmdname, static_cast<const char*>(entry->target));
      return finish_builtin(list);
    case OptionKind::kHelpFunc:
      if (!is_help_word(list, word)) return 0;
      call_function(entry);
      // Unlike <HELP>, this does not pass through finish_builtin, so the scan continues if the
      // caller's function returns.
      return 1;
    case OptionKind::kVersion:
      if (!is_version_word(list, word)) return 0;
      return print_version(list, entry);
    case OptionKind::kVersFunc:
      if (!is_version_word(list, word)) return 0;
      call_function(entry);
      return 1;
    case OptionKind::kDsn:
      if (!list->name_equal(word, "dsn")) return 0;
      return take_source_value(list, entry, index, argc, argv, &list->dsn_given);
    case OptionKind::kConnStr:
      if (!is_connstr_word(list, word)) return 0;
      return take_source_value(list, entry, index, argc, argv, &list->connstr_given);
    default:  // an inert special, or no special at all
      break;
  }
  return 0;
}

}  // namespace vxc

extern "C" char* vxc_get_version_name(char* buffer, int size) noexcept {
  vxc_snprintf(buffer, size, nullptr, "%s Release %d.%d.%d.%d.%d", vxc::kProductName,
               vxc::kRelease[0], vxc::kRelease[1], vxc::kRelease[2], vxc::kRelease[3],
               vxc::kRelease[4]);
  return buffer;
}

extern "C" void vxc_get_version_numbers(int* first, int* second, int* third, int* fourth,
                                        int* fifth) noexcept {
  int* out[5] = {first, second, third, fourth, fifth};
  // A null pointer means the caller does not want that part.
  for (int i = 0; i < 5; ++i)
    if (out[i] != nullptr) *out[i] = vxc::kRelease[i];
}
