// Option library: the option table, registration of the option specs, the
// message buffer, the command name and the public vector entry points.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vxc.h"
#include "getoptions_internal.h"
#include "getoptions_impl.h"
#include "internal.h"

namespace vxc {

namespace {

// A base name of up to 79 characters fits. For a longer one vxc_getcmdname gives back the path
// itself, so messages then show the whole of argv[0].
constexpr int kCmdNameSize = 80;

// The specs whose limit is read although they have no "=".
bool is_source_spec(const char* text) noexcept {
  // The match is exact, while kind_of_special ignores case: "<dsn>" still becomes kDsn, but no
  // limit is read for it.
  return std::strcmp(text, "<DSN>") == 0 || std::strcmp(text, "<CONNSTR>") == 0;
}

// Type 0 stands for a spec with neither a letter nor a trailing "!". A letter missing from the
// table gives kUnknown rather than an error here.
OptionKind kind_of_letter(int type) noexcept {
  struct Letter {
    int letter;
    OptionKind kind;
  };
  static constexpr Letter kLetters[] = {
      {0, OptionKind::kFlag},
      {'!', OptionKind::kNegatable},
      {'s', OptionKind::kString},
      {'i', OptionKind::kInt},
      {'l', OptionKind::kLong},
      {'u', OptionKind::kUnsigned},
      {'p', OptionKind::kUnsignedLong},
      {'n', OptionKind::kLongLong},
      {'x', OptionKind::kUnsignedLongLong},
      {'d', OptionKind::kDouble},
      {'I', OptionKind::kIntArray},
      {'D', OptionKind::kDoubleArray},
      {'S', OptionKind::kStringArray},
      {'z', OptionKind::kStringInt},
      {'t', OptionKind::kCallback},
      {'Z', OptionKind::kStrCallback},
  };
  for (const Letter& l : kLetters)
    if (l.letter == type) return l.kind;
  return OptionKind::kUnknown;
}

// Specials are recognised in any case; their letter does not count.
OptionKind kind_of_special(const char* name) noexcept {
  struct Word {
    const char* text;
    OptionKind kind;
  };
  static constexpr Word kWords[] = {
      {"<INTEGER>", OptionKind::kInteger}, {"<REAL>", OptionKind::kReal},
      {"<HELP>", OptionKind::kHelp},       {"<HELPFUNC>", OptionKind::kHelpFunc},
      {"<VERSION>", OptionKind::kVersion}, {"<VERSFUNC>", OptionKind::kVersFunc},
      {"<DSN>", OptionKind::kDsn},         {"<CONNSTR>", OptionKind::kConnStr},
  };
  for (const Word& w : kWords)
    if (strcasecmp(name, w.text) == 0) return w.kind;
  return OptionKind::kInertSpecial;
}

// Decides which pointer type add_option reads from the variable arguments, since a function
// pointer and an object pointer are fetched as different types.
bool takes_function(OptionKind kind) noexcept {
  return kind == OptionKind::kCallback || kind == OptionKind::kStrCallback ||
         kind == OptionKind::kHelpFunc || kind == OptionKind::kVersFunc;
}

// What one spec declares. The extras are decided on the whole text after
// its first "=" (so "s" and "sx" differ), the letter on its first
// character.
struct SpecShape {
  int type = 0;
  OptionKind kind = OptionKind::kFlag;
  bool function_target = false;
  // Each of these three flags stands for one more variable argument after the target: an int, an
  // int* and a void*, in that order.
  bool limit = false;
  bool second_target = false;
  bool user_data = false;
};

// Cuts the copy of an option spec to its name and says what it declares.
SpecShape shape_spec(char* copy) noexcept {
  // "port=i" leaves the name "port" with type 'i' and a target alone. "file=s" also declares a
  // limit, but "file=sx" has type 's' and no limit, because the whole text after "=" is compared.
  SpecShape shape;
  char* eq = std::strchr(copy, '=');
  if (eq != nullptr) {
    std::string_view after(eq + 1);
    bool array_like = after == "I" || after == "D" || after == "S" || after == "z";
    shape.limit = array_like || after == "s";
    shape.second_target = array_like;
    shape.user_data = after == "t";
    // For "name=" this reads the terminator, so the type is 0 and the option is a plain flag. The
    // read must come before the "=" is overwritten, though eq[1] itself stays intact.
    shape.type = static_cast<unsigned char>(eq[1]);
    *eq = '\0';
  } else if (is_source_spec(copy)) {
    shape.limit = true;
    shape.type = 's';
  } else if (std::strcmp(copy, "<HELPFUNC>") == 0 || std::strcmp(copy, "<VERSFUNC>") == 0) {
    shape.type = 'x';
  } else {
    std::size_t len = std::strlen(copy);
    if (len > 0 && copy[len - 1] == '!') {
      copy[len - 1] = '\0';
      shape.type = '!';
    }
  }
  // A name that begins with '<' takes its kind from the word alone, yet the letter still governs
  // which extras are read. "<HELPFUNC>" has type 'x', which by itself would mean an unsigned long
  // long; the special kind wins.
  OptionKind by_letter = kind_of_letter(shape.type);
  shape.kind = copy[0] == '<' ? kind_of_special(copy) : by_letter;
  // A callback letter takes a function even on a name that begins with '<'.
  shape.function_target = takes_function(by_letter) || takes_function(shape.kind);
  return shape;
}

struct TargetArg {
  void* object = nullptr;
  vxc_opt_func function = nullptr;
};

struct SpecArgs {
  TargetArg target;
  int limit = 0;
  int* second_target = nullptr;
  void* user_data = nullptr;
};

// Walks the linked list because the sorted array does not exist until every spec has been
// registered.
bool is_duplicate(const option_list* list, const char* key) noexcept {
  for (const option_node* e = list->head; e != nullptr; e = e->next)
    if (str_equal(e->key, key)) return true;
  return false;
}

// Registers one spec whose copy has been cut to its name. Takes ownership
// of name in every case.
int add_option_to_list(option_list* list, vxc::MallocPtr<char> name, const SpecShape& shape,
                       const SpecArgs& args) noexcept {
  std::size_t len = std::strlen(name.get());
  vxc::MallocPtr<char> key_copy;
  // One-character names are never folded, so "v" and "V" are two separate options even when case
  // is ignored. Without a folded copy the key is the name itself.
  if ((list->flags & VXC_OPT_CASE_SENSITIVE) == 0 && len != 1) {
    key_copy.reset(str_lc_dup(name.get()));
    if (!key_copy)
      return opt_error(list, "%s: Out of memory copying %d bytes.", list->cmdname,
                       static_cast<int>(len));
  }
  const char* key = key_copy ? key_copy.get() : name.get();
  // Folded keys are compared, so "Port" after "port" is caught as well.
  if (is_duplicate(list, key))
    return opt_error(list, "%s: option '%s' is a duplicate", list->cmdname, name.get());
  auto* e = static_cast<option_node*>(std::calloc(1, sizeof(option_node)));
  if (e == nullptr)
    return opt_error(list, "%s: Out of memory allocating %d bytes.", list->cmdname,
                     static_cast<int>(sizeof(option_node)));
  // Ownership moves to the node only after its allocation has succeeded; on the earlier returns
  // the smart pointers free both strings.
  e->name = name.release();
  // An unfolded key shares the name's storage. free_opt_list compares the two pointers to avoid
  // freeing that block twice.
  e->key = key_copy ? key_copy.release() : e->name;
  e->type = shape.type;
  e->kind = shape.kind;
  e->target = args.target.object;
  e->function = args.target.function;
  e->limit = args.limit;
  e->second_target = args.second_target;
  // The int is cleared at registration, before any argument is parsed, whatever value the caller
  // left in it.
  if (e->second_target != nullptr) *e->second_target = 0;
  e->user_data = args.user_data;
  e->name_len = static_cast<int>(len);
  // Appending at the tail keeps the list in the order in which the caller gave the specs.
  if (list->tail != nullptr)
    list->tail->next = e;
  else
    list->head = e;
  list->tail = e;
  if (std::strcmp(e->name, "<DSN>") == 0) list->dsn_option = e;
  if (std::strcmp(e->name, "<CONNSTR>") == 0) list->connstr_option = e;
  return 1;
}

// Reads the target and the extras of one group and registers it.
int add_option(option_list* list, const char* spec, va_list* ap) noexcept {
  // shape_spec writes terminators into the text, so it needs a private copy; the caller's spec may
  // be a string literal.
  vxc::MallocPtr<char> copy(strdup(spec));
  if (!copy) return opt_error(list, "%s: Out of memory duping '%s'.", list->cmdname, spec);
  SpecShape shape = shape_spec(copy.get());
  SpecArgs args;
  // The order and types of these reads are the calling convention of the public functions. "ids=I"
  // takes a void*, an int and an int*; one read too many or too few would make the next spec
  // string come from the wrong argument.
  if (shape.function_target)
    args.target.function = va_arg(*ap, vxc_opt_func);
  else
    args.target.object = va_arg(*ap, void*);
  if (shape.limit) args.limit = va_arg(*ap, int);
  if (shape.second_target) args.second_target = va_arg(*ap, int*);
  if (shape.user_data) args.user_data = va_arg(*ap, void*);
  // A nameless spec ("", "!", "=s") could never be matched and would make
  // the trailing-"!" rule look before the text.
  if (copy.get()[0] == '\0')
    return opt_error(list, "%s: option spec '%s' has no name", list->cmdname, spec);
  return add_option_to_list(list, std::move(copy), shape, args);
}

int sortcmp_sens(const option_node* a, const option_node* b) noexcept {
  return std::strcmp(a->key, b->key);  // strcmp compares bytes as unsigned char
}

// Builds an array of pointers to the list's own nodes, ordered by key, leaving out the kinds that
// is_special accepts. The nodes stay owned by the list.
int make_sorted(option_list* list) noexcept {
  int n = 0;
  for (const option_node* e = list->head; e != nullptr; e = e->next)
    if (!is_special(e->kind)) ++n;
  list->sorted_count = n;
  // At least one slot is requested, because calloc for zero elements may return null, which would
  // look like a lack of memory.
  int slots = std::max(n, 1);
  list->sorted = static_cast<option_node**>(
      std::calloc(static_cast<std::size_t>(slots), sizeof(option_node*)));
  if (list->sorted == nullptr)
    return opt_error(list, "%s: Out of memory allocating %d*%d bytes.", list->cmdname, slots,
                     static_cast<int>(sizeof(option_node*)));
  int i = 0;
  for (option_node* e = list->head; e != nullptr; e = e->next)
    if (!is_special(e->kind)) list->sorted[i++] = e;
  // Duplicate keys were refused at registration, so no two entries compare equal and the unstable
  // sort still gives one definite order.
  std::sort(list->sorted, list->sorted + n,
            [](const option_node* a, const option_node* b) { return sortcmp_sens(a, b) < 0; });
  return 1;
}

// The attribute sits on a separate declaration because GCC does not accept it after the parameter
// list of a definition. The 4 is the position of the format, and the 0 says its arguments arrive
// as a va_list.
void pr_error(char* msgbuf, int msgbuf_size, int echo, const char* format, va_list ap) noexcept
    __attribute__((format(printf, 4, 0)));

void pr_error(char* msgbuf, int msgbuf_size, int echo, const char* format, va_list ap) noexcept {
  // Without a usable buffer the message can still reach stderr. Either path consumes the va_list
  // at most once.
  if (msgbuf == nullptr || msgbuf_size <= 0) {
    if (echo) {
      std::vfprintf(stderr, format, ap);
      std::fputc('\n', stderr);
    }
    return;
  }
  auto size = static_cast<std::size_t>(msgbuf_size);
  std::size_t len = strnlen(msgbuf, size);
  if (len == size) {  // not terminated: keep what fits
    len = size - 1;
    msgbuf[len] = '\0';
  }
  // Messages accumulate, one per line. With size 10 and "abc" stored, the newline goes to index 3
  // and the new text gets five characters plus its terminator. When only the terminator fits, no
  // newline is added and the message is dropped.
  if (len > 0 && size - len >= 2) {
    msgbuf[len++] = '\n';
    msgbuf[len] = '\0';
  }
  std::vsnprintf(msgbuf + len, size - len, format, ap);
  // Only the part just appended is echoed, so earlier messages are not printed again and a message
  // cut to fit the buffer is cut here too.
  if (echo) {
    // The stored text is written as it is, never used as a format.
    std::fputs(msgbuf + len, stderr);
    std::fputc('\n', stderr);
  }
}

}  // namespace

option_list::~option_list() {
  free_opt_list(this);
}

// Null equals nothing, not even another null.
int str_equal(const char* a, const char* b) noexcept {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0 ? 1 : 0;
}

int str_equal_ignore(const char* a, const char* b) noexcept {
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0 ? 1 : 0;
}

char* str_lc_dup(const char* text) noexcept {
  char* copy = strdup(text);
  if (copy == nullptr) return nullptr;
  for (char* p = copy; *p != '\0'; ++p) {
    // The ctype functions need a value in the range of unsigned char; a negative char would be
    // undefined behaviour.
    int c = static_cast<unsigned char>(*p);
    if (std::isupper(c)) *p = static_cast<char>(std::tolower(c));
  }
  return copy;
}

void init_option_list(option_list* list, int flags, char* msgbuf, int msgbuf_size,
                      const char* cmdname) noexcept {
  // Frees what an earlier use left behind, so the list's pointers must already be null or valid on
  // entry.
  free_opt_list(list);
  list->flags = flags;
  // A buffer without room is no buffer: it is never written.
  list->msgbuf = msgbuf_size > 0 ? msgbuf : nullptr;
  list->msgbuf_size = msgbuf_size > 0 ? msgbuf_size : 0;
  // The pointer is kept, not copied, so the command name must outlive the list.
  list->cmdname = cmdname != nullptr ? cmdname : "";
  list->name_equal = (flags & VXC_OPT_CASE_SENSITIVE) != 0 ? str_equal : str_equal_ignore;
  list->dsn_option = nullptr;
  list->connstr_option = nullptr;
  list->dsn_given = 0;
  list->connstr_given = 0;
  list->reported = 0;
}

// Reads groups until a null spec, which the caller must supply as the end mark. Sorting waits for
// that point; a failing spec stops at once and leaves the earlier nodes for free_opt_list.
int add_options(option_list* list, va_list* specs) noexcept {
  for (;;) {
    const char* spec = va_arg(*specs, const char*);
    if (spec == nullptr) return make_sorted(list);
    if (!add_option(list, spec, specs)) return 0;
  }
}

void free_opt_list(option_list* list) noexcept {
  option_node* e = list->head;
  while (e != nullptr) {
    option_node* next = e->next;
    if (e->key != e->name) std::free(e->key);
    std::free(e->name);
    std::free(e);
    e = next;
  }
  std::free(list->sorted);
  // Resetting the pointers makes a second call harmless, which matters because both
  // init_option_list and the destructor call this.
  list->head = list->tail = nullptr;
  list->sorted = nullptr;
  list->sorted_count = 0;
  list->dsn_option = list->connstr_option = nullptr;
}

// The result is 0 in every case, so callers can report and fail in one return statement. The count
// in reported rises even if no text could be stored.
int opt_error(option_list* list, const char* format, ...) noexcept {
  va_list ap;
  va_start(ap, format);
  pr_error(list->msgbuf, list->msgbuf_size, (list->flags & VXC_OPT_ECHO) != 0, format, ap);
  va_end(ap);
  ++list->reported;
  return 0;
}

// For callers that have no option list yet, such as the argument readers; nothing is counted.
void msgbuf_error(char* msgbuf, int msgbuf_size, int echo, const char* format, ...) noexcept {
  va_list ap;
  va_start(ap, format);
  pr_error(msgbuf, msgbuf_size, echo, format, ap);
  va_end(ap);
}

// pr_error appends to whatever text it finds, so the public entry points empty the buffer once
// before any work. getOptions does not clear it.
void init_errmsg(char* msgbuf, int msgbuf_size) noexcept {
  if (msgbuf != nullptr && msgbuf_size > 0) msgbuf[0] = '\0';
}

// Gives -1 when the specs cannot be registered, before any argument is looked at; otherwise the
// result is that of parse_args. The list is released on both paths by its destructor.
int getOptions(int argc, char** argv, int flags, char* msgbuf, int msgbuf_size, const char* cmdname,
               va_list specs) noexcept {
  option_list list;
  init_option_list(&list, flags, msgbuf, msgbuf_size, cmdname);
  va_list ap;
  // A va_list parameter may have decayed from an array to a pointer, so its address would have the
  // wrong type. The local copy can be passed by address.
  va_copy(ap, specs);
  int ok = add_options(&list, &ap);
  va_end(ap);
  if (!ok) return -1;
  return parse_args(&list, argc, argv);
}

}  // namespace vxc

extern "C" int vxc_vgetoptions(int argc, char** argv, int flags, char* msgbuf, int msgbuf_size,
                               va_list specs) noexcept {
  // The list may point into this buffer, so it has to live until getOptions returns.
  char name_buf[vxc::kCmdNameSize];
  const char* cmdname = "";
  if (argv != nullptr && argc > 0 && argv[0] != nullptr)
    cmdname = vxc_getcmdname(argv[0], name_buf, vxc::kCmdNameSize);
  vxc::init_errmsg(msgbuf, msgbuf_size);
  return vxc::getOptions(argc, argv, flags, msgbuf, msgbuf_size, cmdname, specs);
}

extern "C" int vxc_getoptions(int argc, char** argv, int flags, char* msgbuf, int msgbuf_size,
                              ...) noexcept {
  va_list ap;
  va_start(ap, msgbuf_size);
  int r = vxc_vgetoptions(argc, argv, flags, msgbuf, msgbuf_size, ap);
  va_end(ap);
  return r;
}

// The result points either into buffer or at path, so it is valid only as long as both are.
// "/opt/bin/loadCmd" gives "load", which needs a size of at least 5.
extern "C" const char* vxc_getcmdname(const char* path, char* buffer, int size) noexcept {
  if (path == nullptr || buffer == nullptr) return path;
  const char* slash = std::strrchr(path, '/');
  // The view reaches to the terminator of path, which lets its last three characters be compared
  // as a C string before they are cut off.
  std::string_view base(slash != nullptr ? slash + 1 : path);
  // A trailing "Cmd" goes, unless it is all there is.
  if (base.size() > 3 && strcasecmp(base.data() + base.size() - 3, "Cmd") == 0)
    base.remove_suffix(3);
  if (size <= 0 || static_cast<std::size_t>(size) < base.size() + 1) return path;
  std::memcpy(buffer, base.data(), base.size());
  buffer[base.size()] = '\0';
  return buffer;
}

// "Usage: <CMD> file" with the name "load" prints "Usage: load file". A null name inserts nothing,
// and the inserted name is not searched for markers.
extern "C" void vxc_dump_help(FILE* stream, const char* cmdname, const char* text) noexcept {
  if (stream == nullptr || text == nullptr) return;
  std::string_view rest(text);
  std::string_view name(cmdname != nullptr ? cmdname : "");
  constexpr std::string_view kMarker = "<CMD>";
  while (!rest.empty()) {
    std::size_t at = rest.find(kMarker);
    if (at == std::string_view::npos) {
      std::fwrite(rest.data(), 1, rest.size(), stream);
      return;
    }
    // Here at is 7 for "Usage: <CMD> file": seven characters are written, then the name, and
    // twelve are dropped from the rest. A marker at the very start writes zero characters first.
    std::fwrite(rest.data(), 1, at, stream);
    std::fwrite(name.data(), 1, name.size(), stream);
    rest.remove_prefix(at + kMarker.size());
  }
}
