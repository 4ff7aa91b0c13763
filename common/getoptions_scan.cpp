// Option library: the scan loop, matching of option words, dispatch by
// kind, the flag, string and numeric kinds, and the DSN and
// connection-string operand.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "vxc.h"
#include "getoptions_impl.h"
#include "internal.h"

namespace vxc {

namespace {

// Characters that cannot occur in a DSN or in the name part of a connection string pair. "=" and
// ";" must be among them, because vxc_opt_looks_like_connstr relies on its name loop stopping
// there.
constexpr const char kSpecialChars[] = "[]{}(),;?*=!@\\/";

// How the option word named the entry; decides what the handler gets.
enum class MatchForm { kExact, kNoPrefix, kNameValue };

// NUL is not a name character, so a loop that advances on this test stops at the end of the
// string.
bool is_idchar(char c) noexcept {
  return c != '\0' && std::strchr(kSpecialChars, c) == nullptr;
}

// A null target accepts the option without recording it.
void store_int(void* target, int value) noexcept {
  if (target != nullptr) *static_cast<int*>(target) = value;
}

// The result points into arg itself, so writes through it change the caller's argv. A lone "-"
// yields an empty word, not null; null means that the argument is no option and ends the scan.
char* get_optname(char* arg, int* long_form) noexcept {
  *long_form = 0;
  if (arg == nullptr || arg[0] != '-') return nullptr;
  if (arg[1] == '-') {
    *long_form = 1;
    return arg + 2;
  }
  return arg + 1;
}

// The binary search in exact_match needs list->sorted to be in this same strcmp order.
int compare_keys(const char* text, const char* key) noexcept {
  return std::strcmp(text, key);
}

// Null means no match unless *failed is set, which marks an allocation failure already reported.
// The folded copy is freed on return; the entry found belongs to the list.
option_node* exact_match(option_list* list, int* failed, const char* word) noexcept {
  *failed = 0;
  vxc::MallocPtr<char> folded;
  const char* text = word;
  // One-letter words keep their case even in a case-insensitive list, so "-v" and "-V" can be
  // different options.
  if ((list->flags & VXC_OPT_CASE_SENSITIVE) == 0 && std::strlen(word) != 1) {
    folded.reset(str_lc_dup(word));
    if (!folded) {
      *failed = 1;
      opt_error(list, "%s: Out of memory.\n", list->cmdname);
      return nullptr;
    }
    text = folded.get();
  }
  int lo = 0;
  int hi = list->sorted_count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = compare_keys(text, list->sorted[mid]->key);
    if (c == 0) return list->sorted[mid];
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// Finds the one key that starts with word, or null when none or several do. find_option tries an
// exact match first, so a full name is not lost to a longer one.
option_node* abbrev_match(option_list* list, const char* word) noexcept {
  std::size_t n = std::strlen(word);
  // An empty word is a prefix of everything and abbreviates nothing.
  if (n == 0) return nullptr;
  bool sens = (list->flags & VXC_OPT_CASE_SENSITIVE) != 0;
  auto cmp = [&](int i) {
    const char* key = list->sorted[i]->key;
    return sens ? std::strncmp(word, key, n) : strncasecmp(word, key, n);
  };
  int lo = 0;
  int hi = list->sorted_count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = cmp(mid);
    if (c == 0) {
      // Keys that share a prefix stand next to each other in sorted order, so looking at both
      // neighbours is enough. With keys "verbose" and "version", "ver" is ambiguous and "verb"
      // finds "verbose".
      if ((mid > 0 && cmp(mid - 1) == 0) || (mid + 1 < list->sorted_count && cmp(mid + 1) == 0))
        return nullptr;  // ambiguous
      return list->sorted[mid];
    }
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// Walks the declaration order, not the sorted index, so the first suitable declaration wins. Other
// kinds cannot take part in a cluster.
option_node* find_single_char(option_list* list, char c) noexcept {
  for (option_node* e = list->head; e != nullptr; e = e->next) {
    if (e->name_len > 1 || e->key[0] != c) continue;
    if (e->kind == OptionKind::kFlag || e->kind == OptionKind::kInt ||
        e->kind == OptionKind::kString)
      return e;
  }
  return nullptr;
}

// Reads the word as a run of one-letter options. With flag v and integer n, "-vn5" sets v to 1 and
// n to 5. Each flag is stored as it is reached, before the next letter is looked up.
int handle_single_char(option_list* list, const char* word) noexcept {
  for (const char* p = word; *p != '\0'; ++p) {
    option_node* e = find_single_char(list, *p);
    if (e == nullptr) return 0;
    const char* rest = p + 1;
    switch (e->kind) {
      case OptionKind::kFlag:
        store_int(e->target, 1);
        continue;
      case OptionKind::kInt:
        // An integer takes the whole rest of the word and ends the cluster. The rest must be a
        // complete number, so an empty rest or "5x" gives 0 without a message.
        return store_number_word(OptionKind::kInt, e->target, rest);
      default:  // kString, the only other kind that find_single_char gives
        // A cluster never takes its string from the next argument; with nothing left in the word,
        // the later matching steps get their turn.
        if (*rest == '\0') return 0;
        return store_text(list, e, p, rest, TextSource::kClusterRest);
    }
  }
  return 1;
}

int get_numeric_arg(option_list* list, option_node* entry, const char* optname, int* index,
                    int argc, char** argv, const char* inline_value) noexcept {
  const char* text = option_value(list, optname, *index, argc, argv, inline_value);
  if (text == nullptr || !store_number_arg(list, entry->kind, entry->target, optname, text))
    return 0;
  // An inline value came from the option word itself, so only a value from argv uses up an
  // argument, and only once it has been accepted.
  if (inline_value == nullptr) ++*index;
  return 1;
}

int copy_str_arg(option_list* list, option_node* entry, const char* optname, int* index, int argc,
                 char** argv, const char* inline_value) noexcept {
  const char* text = option_value(list, optname, *index, argc, argv, inline_value);
  if (text == nullptr || !store_text(list, entry, optname, text)) return 0;
  if (inline_value == nullptr) ++*index;
  return 1;
}

// Runs the handler for the entry's kind; index already points past the option word. Non-zero means
// accepted, and for a callback it can be the function's own result rather than 1.
int dispatch(option_list* list, option_node* e, const char* optname, int* index, int argc,
             char** argv, MatchForm form, const char* inline_value) noexcept {
  // Only the name=value form carries a value in the word. Null tells the handlers to take the next
  // argument.
  const char* value = form == MatchForm::kNameValue ? inline_value : nullptr;
  switch (e->kind) {
    case OptionKind::kFlag:
      store_int(e->target, 1);
      return 1;
    case OptionKind::kNegatable:
      // "-noecho" reaches this with kNoPrefix and stores 0, where "-echo" stores 1.
      store_int(e->target, form == MatchForm::kNoPrefix ? 0 : 1);
      return 1;
    case OptionKind::kString:
      return copy_str_arg(list, e, optname, index, argc, argv, value);
    case OptionKind::kInt:
    case OptionKind::kLong:
    case OptionKind::kUnsigned:
    case OptionKind::kUnsignedLong:
    case OptionKind::kLongLong:
    case OptionKind::kUnsignedLongLong:
    case OptionKind::kDouble:
      return get_numeric_arg(list, e, optname, index, argc, argv, value);
    case OptionKind::kCallback:
      return do_callback_val(list, e, optname, index, argc, argv, value);
    case OptionKind::kStrCallback:
      return do_callback_str(list, e, optname, index, argc, argv, value);
    case OptionKind::kIntArray:
      return get_int_array_arg(list, e, optname, index, argc, argv);
    case OptionKind::kDoubleArray:
      return get_dbl_array_arg(list, e, optname, index, argc, argv);
    case OptionKind::kStringArray:
      return get_str_array_arg(list, e, optname, index, argc, argv);
    case OptionKind::kStringInt:
      return get_str_int_arg(list, e, optname, index, argc, argv);
    case OptionKind::kUnknown:
      // A bad kind letter in a spec shows up only when that option is used, not when the table is
      // built.
      return opt_error(list, "%s: unknown option type %c\n", list->cmdname, e->type);
    // Listed one by one instead of under a default label, so a compiler can warn when a new
    // OptionKind has no case here.
    case OptionKind::kHelp:
    case OptionKind::kHelpFunc:
    case OptionKind::kVersion:
    case OptionKind::kVersFunc:
    case OptionKind::kDsn:
    case OptionKind::kConnStr:
    case OptionKind::kInteger:
    case OptionKind::kReal:
    case OptionKind::kInertSpecial:
      break;  // not in the sorted index: chk_special_option handles them
  }
  return 0;
}

bool has_no_prefix(const option_list* list, const char* word) noexcept {
  if ((list->flags & VXC_OPT_CASE_SENSITIVE) != 0) return std::strncmp(word, "no", 2) == 0;
  return strncasecmp(word, "no", 2) == 0;
}

// Step 7 of the matching order: name=value, the "=" put back afterwards.
int match_name_value(option_list* list, char* word, int* index, int argc, char** argv) noexcept {
  // The first "=" splits the word, so "-opt=a=b" gives the value "a=b". An empty value, as in
  // "-opt=", does not match. The word is cut in place, which is why argv must be writable.
  char* eq = std::strchr(word, '=');
  if (eq == nullptr || eq[1] == '\0') return 0;
  *eq = '\0';
  int failed = 0;
  option_node* e = exact_match(list, &failed, word);
  *eq = '=';
  if (e == nullptr) return 0;
  // The "=" is back by now, so messages name the whole word, value included.
  return dispatch(list, e, word, index, argc, argv, MatchForm::kNameValue, eq + 1);
}

// Tries the meanings of a word in a fixed order: exact name, specials, one-letter cluster, "no"
// prefix, abbreviation, name=value. Moving a step changes which meaning wins; for instance, a
// declared option called "version" takes precedence over <VERSION>.
int find_option(option_list* list, char* word, int* index, int long_form, int argc,
                char** argv) noexcept {
  std::size_t len = std::strlen(word);
  // One-letter names need a single dash, so "--v" is refused here.
  if (long_form && len == 1) return 0;
  int failed = 0;
  option_node* e = exact_match(list, &failed, word);
  if (failed) return 0;
  // Once a name matches, its handler's answer is final. A bad value does not send the word on to
  // the later steps.
  if (e != nullptr) return dispatch(list, e, word, index, argc, argv, MatchForm::kExact, nullptr);
  for (option_node* s = list->head; s != nullptr; s = s->next)
    if (is_special(s->kind) && chk_special_option(list, s, word, index, argc, argv) == 1) return 1;
  // Clusters need a single dash and at least two characters, so "--abc" is never read as three
  // flags.
  if (!long_form && len > 1 && handle_single_char(list, word)) return 1;
  if (has_no_prefix(list, word)) {
    // Skipping two characters drops the "no", so "noecho" is looked up as "echo".
    e = exact_match(list, &failed, word + 2);
    if (failed) return 0;
    if (e != nullptr)
      return dispatch(list, e, word + 2, index, argc, argv, MatchForm::kNoPrefix, nullptr);
  }
  if ((list->flags & VXC_OPT_ABBREV) != 0) {
    e = abbrev_match(list, word);
    if (e != nullptr) return dispatch(list, e, word, index, argc, argv, MatchForm::kExact, nullptr);
  }
  return match_name_value(list, word, index, argc, argv);
}

// An operand has no option word, so its own text serves as the name in a too-long message. Success
// returns the index after it, because the operand has been used up.
int store_operand(option_list* list, option_node* e, const char* operand, int index) noexcept {
  return store_text(list, e, operand, operand) ? index + 1 : -1;
}

// The positional DSN or connection string and the VX_CONNSTR fallback,
// once every option word was accepted.
int finish_operands(option_list* list, int argc, char** argv, int index) noexcept {
  option_node* dsn = list->dsn_option;
  option_node* conn = list->connstr_option;
  // Nothing to find when neither source was declared or one was already given as an option.
  if ((dsn == nullptr && conn == nullptr) || list->dsn_given || list->connstr_given) return index;
  if (index < argc && argv[index] != nullptr) {
    const char* w = argv[index];
    // "sales" passes as a DSN, while "DSN=sales;UID=me" contains "=" and can only be a connection
    // string. An operand that fits neither stays in place for the caller.
    if (dsn != nullptr && vxc_opt_looks_like_dsn(w)) return store_operand(list, dsn, w, index);
    if (conn != nullptr && vxc_opt_looks_like_connstr(w))
      return store_operand(list, conn, w, index);
  }
  bool failed = false;
  if ((list->flags & VXC_OPT_NO_ENV_CONNSTR) == 0 && conn != nullptr) {
    const char* env = std::getenv("VX_CONNSTR");
    if (env != nullptr && env[0] != '\0') {
      // The index is unchanged here, because the value came from the environment and the operands
      // still belong to the caller.
      if (store_text(list, conn, nullptr, env, TextSource::kEnvironment)) return index;
      // A value that is too long makes the call fail even with VXC_OPT_DSN_OPTIONAL.
      failed = true;
    }
  }
  if ((list->flags & VXC_OPT_DSN_OPTIONAL) == 0) {
    if (dsn != nullptr && conn != nullptr)
      opt_error(list, "%s: No DSN or connection string given.", list->cmdname);
    else if (dsn != nullptr)
      opt_error(list, "%s: No DSN given.", list->cmdname);
    else
      opt_error(list, "%s: No connection string given.", list->cmdname);
    failed = true;
  }
  return failed ? -1 : index;
}

}  // namespace

// Scans from argv[1] and returns the index of the first operand, or -1. A bad option does not stop
// the loop, so one call reports all of them; the operand step runs only when no error was counted.
int parse_args(option_list* list, int argc, char** argv) noexcept {
  int index = 1;
  int errors = 0;
  int remembered = list->reported;
  while (index < argc) {
    // The index moves past the word before any handler runs, which is what lets handlers read
    // their arguments from it.
    char* arg = argv[index++];
    // "--" is used up, so the operands start after it even when they begin with a dash.
    if (arg != nullptr && std::strcmp(arg, "--") == 0) break;
    int long_form = 0;
    char* word = get_optname(arg, &long_form);
    if (word == nullptr) {
      // Steps back so that the argument that ended the scan is the first operand.
      --index;
      break;
    }
    if (find_option(list, word, &index, long_form, argc, argv)) continue;
    // With VXC_OPT_IGNORE_BAD the failure is not counted, though a message that a handler has
    // already added stays in the buffer.
    if ((list->flags & VXC_OPT_IGNORE_BAD) == 0) {
      // A word whose lookup already said why it failed gets no second message.
      if (list->reported == remembered)
        opt_error(list, "%s: unknown option '%s'", list->cmdname, arg);
      ++errors;
    }
    // Updated after each failure, so the comparison above sees only messages from the current
    // word.
    remembered = list->reported;
  }
  if (errors != 0) return -1;
  return finish_operands(list, argc, argv, index);
}

bool has_args(int index, int argc, char* const* argv, int count) noexcept {
  // Comparing with argc - index avoids forming index + count before it is known to fit.
  if (index < 0 || count > argc - index) return false;
  for (int i = index; i < index + count; ++i)
    if (argv[i] == nullptr) return false;
  return true;
}

int missing_argument(option_list* list, const char* optname) noexcept {
  return opt_error(list, "%s: option %s missing argument\n", list->cmdname, optname);
}

// Does not move the index; the caller does that after accepting the value, and only when it came
// from argv.
const char* option_value(option_list* list, const char* optname, int index, int argc,
                         char* const* argv, const char* inline_value) noexcept {
  if (inline_value != nullptr) return inline_value;
  if (!has_args(index, argc, argv, 1)) {
    missing_argument(list, optname);
    return nullptr;
  }
  return argv[index];
}

int store_text(option_list* list, option_node* entry, const char* optname, std::string_view text,
               TextSource source) noexcept {
  if (entry->target == nullptr && source == TextSource::kArgument) return 1;
  // Equality is too long as well: a limit of 8 holds 7 characters and the NUL, and the message
  // says max 7. A limit of 0 or less refuses even empty text. The buffer is untouched on refusal.
  if (entry->limit <= 0 || text.size() >= static_cast<std::size_t>(entry->limit)) {
    // The longest value accepted: the buffer keeps one byte for the NUL.
    const int longest = std::max(entry->limit - 1, 0);
    if (source == TextSource::kEnvironment)
      return opt_error(list, "%s: VX_CONNSTR connection string value is too long (max %d)\n",
                       list->cmdname, longest);
    return opt_error(list, "%s: option %s is too long (max %d)\n", list->cmdname, optname, longest);
  }
  if (entry->target != nullptr) {
    char* buffer = static_cast<char*>(entry->target);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
  }
  return 1;
}

}  // namespace vxc

// One character from kSpecialChars rules the text out, and so does text of white space alone.
// Inner spaces are fine: "my source" passes and "a;b" does not.
extern "C" int vxc_opt_looks_like_dsn(const char* text) noexcept {
  if (text == nullptr || *text == '\0') return 0;
  bool visible = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!vxc::is_idchar(*p)) return 0;
    if (!std::isspace(static_cast<unsigned char>(*p))) visible = true;
  }
  return visible ? 1 : 0;
}

// Accepts name=value pairs separated by ";", with one optional ";" in front and one at the end. In
// "DSN=a;UID=b" the name loop stops at the first "=", the value runs to ";", and the second pair
// reaches the end and gives 1.
extern "C" int vxc_opt_looks_like_connstr(const char* text) noexcept {
  if (text == nullptr) return 0;
  const char* p = text;
  if (*p == ';') ++p;
  if (*p == '\0') return 0;
  for (;;) {
    while (vxc::is_idchar(*p)) ++p;
    // A name that ends at anything but "=" fails the whole text, so "DSN=a;b" gives 0.
    if (*p != '=') return 0;
    ++p;
    while (*p != '\0' && *p != ';') ++p;
    if (*p == '\0') return 1;
    ++p;  // the ';' after a pair
    if (*p == '\0') return 1;
  }
}
