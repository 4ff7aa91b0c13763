// Options from argument files, standard input and argument strings: the
// readers build a vector shaped like main's and hand it to the option core.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vxc.h"
#include "getoptions_args.h"
#include "getoptions_internal.h"
#include "internal.h"

namespace vxc {

namespace {

constexpr int kFileVectorStep = 32;
constexpr int kStringVectorStep = 100;
// fgets reads at most this many bytes minus one: 1023, the newline included.
constexpr int kPieceSize = 1024;
constexpr const char kStdinName[] = "<stdin>";

// Where the readers' messages go.
struct MsgSink {
  char* buf;
  int size;
  int echo;
};

bool is_space(char c) noexcept {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Makes room for one more entry, growing by step entries when full.
bool ensure_room(char**& items, int& capacity, int count, int step) noexcept {
  if (count < capacity) return true;
  if (capacity > INT_MAX - step) return false;
  const int wanted = capacity + step;
  void* grown = std::realloc(items, static_cast<std::size_t>(wanted) * sizeof(char*));
  if (grown == nullptr) return false;
  items = static_cast<char**>(grown);
  capacity = wanted;
  return true;
}

// ---- argument files ------------------------------------------------------

// A file vector under construction: every element its own allocation.
// Released when destroyed unless handed out.
struct FileVector {
  char** items = nullptr;
  int capacity = 0;
  int count = 0;

  FileVector() = default;
  FileVector(const FileVector&) = delete;
  FileVector& operator=(const FileVector&) = delete;
  ~FileVector() {
    if (items == nullptr) return;
    for (int i = 0; i < count; ++i) std::free(items[i]);
    std::free(items);
  }
  char** release() noexcept { return std::exchange(items, nullptr); }
};

char* skipSpaceForward(char* text) noexcept {
  while (is_space(*text)) ++text;
  return text;
}

char* skipToEnd(char* text) noexcept {
  return text + std::strlen(text);
}

char* trimSpaceBackward(char* end, char* start) noexcept {
  while (end > start && is_space(end[-1])) --end;
  *end = '\0';
  return end;
}

// Start of the word at text; *end receives where it stops: the closing
// quote of a quoted word, else the white space or terminator after it. A
// backslash escapes the next character only for finding that end (each
// one toggles the escape) and stays in the text.
char* nextWord(char* text, char** end, const MsgSink& sink) noexcept {
  const bool quoted = *text == '"';
  char* p = quoted ? text + 1 : text;
  bool escaped = false;
  for (; *p != '\0'; ++p) {
    if (*p == '\\') {
      escaped = !escaped;
      continue;
    }
    if (!escaped && (quoted ? *p == '"' : is_space(*p))) break;
    escaped = false;
  }
  if (quoted && *p == '\0') {
    msgbuf_error(sink.buf, sink.size, sink.echo, "unterminated quoted string");
    return nullptr;
  }
  *end = p;
  return quoted ? text + 1 : text;
}

bool addArg(const char* word, FileVector& vec, const MsgSink& sink) noexcept {
  if (!ensure_room(vec.items, vec.capacity, vec.count, kFileVectorStep)) {
    msgbuf_error(sink.buf, sink.size, sink.echo, "Realloc failed.");
    return false;
  }
  char* copy = ::strdup(word);
  if (copy == nullptr) {
    msgbuf_error(sink.buf, sink.size, sink.echo, "Malloc failed.");
    return false;
  }
  vec.items[vec.count++] = copy;
  return true;
}

// Appends the first and second word of one piece of a line. Blank pieces
// and comments add nothing; anything after the second word is ignored.
bool add_line_words(char* line, FileVector& vec, const MsgSink& sink) noexcept {
  char* start = skipSpaceForward(line);
  trimSpaceBackward(skipToEnd(start), start);
  if (*start == '\0' || *start == '#') return true;

  char* end = nullptr;
  char* first = nextWord(start, &end, sink);
  if (first == nullptr) return false;
  char* second = nullptr;
  if (*end != '\0') {
    char* rest = skipSpaceForward(end + 1);
    *end = '\0';
    if (*rest != '\0') {
      char* second_end = nullptr;
      second = nextWord(rest, &second_end, sink);
      if (second == nullptr) return false;
      *second_end = '\0';
    }
  }
  return addArg(first, vec, sink) && (second == nullptr || addArg(second, vec, sink));
}

bool read_lines(FILE* in, const char* name, FileVector& vec, const MsgSink& sink) noexcept {
  char piece[kPieceSize];
  std::clearerr(in);
  while (std::fgets(piece, sizeof piece, in) != nullptr) {
    if (!add_line_words(piece, vec, sink)) return false;
  }
  if (std::ferror(in)) {
    // A file cut short by a read error must not pass for a complete one.
    const int err = errno;
    msgbuf_error(sink.buf, sink.size, sink.echo, "Can't read %s: error %d", name, err);
    return false;
  }
  return true;
}

// ---- argument strings ----------------------------------------------------

// A string vector under construction: element 0 is the block that holds
// the command name and every word. Released when destroyed unless handed
// out.
struct StringVector {
  char** items = nullptr;
  char* block = nullptr;
  int capacity = 0;
  int count = 0;

  StringVector() = default;
  StringVector(const StringVector&) = delete;
  StringVector& operator=(const StringVector&) = delete;
  ~StringVector() {
    std::free(block);
    std::free(items);
  }
  char** release() noexcept {
    block = nullptr;
    return std::exchange(items, nullptr);
  }
};

bool add_arg_to_argv(StringVector& vec, char* word, const char* cmdname,
                     const MsgSink& sink) noexcept {
  if (!ensure_room(vec.items, vec.capacity, vec.count, kStringVectorStep)) {
    msgbuf_error(sink.buf, sink.size, sink.echo, "%s: out of memory", cmdname);
    return false;
  }
  vec.items[vec.count++] = word;
  return true;
}

// Copies the quoted part that begins after the quote at *read down to
// *write, leaving *read after its closing quote. Inside, a backslash is
// removed and the character after it kept, so an escaped quote does not
// close the part. False when the string ends first.
bool copy_quoted(char*& read, char*& write) noexcept {
  const char quote = *read++;
  while (*read != quote) {
    if (*read == '\0') return false;
    if (*read == '\\' && read[1] != '\0') ++read;
    *write++ = *read++;
  }
  ++read;
  return true;
}

// Scans the word at read, squeezing out quotes and backslashes in place.
// Returns the character that ended the word (white space or NUL), or -1
// with the open quote in *open_quote.
int cut_word(char*& read, char*& write, char* open_quote) noexcept {
  for (;;) {
    const char c = *read;
    if (c == '\0' || is_space(c)) return static_cast<unsigned char>(c);
    if (c == '\\') {
      ++read;  // unquoted, a backslash protects nothing
    } else if (c == '"' || c == '\'') {
      if (!copy_quoted(read, write)) {
        *open_quote = c;
        return -1;
      }
    } else {
      *write++ = *read++;
    }
  }
}

bool split_words(char* text, StringVector& vec, const char* cmdname, const MsgSink& sink) noexcept {
  char* read = text;
  for (;;) {
    read = skipSpaceForward(read);
    if (*read == '\0') return true;
    char* word = read;
    char* write = read;
    char open_quote = 0;
    const int stop = cut_word(read, write, &open_quote);
    if (stop < 0) {
      msgbuf_error(sink.buf, sink.size, sink.echo, "%s: unmatched %c", cmdname, open_quote);
      return false;
    }
    if (!add_arg_to_argv(vec, word, cmdname, sink)) return false;
    *write = '\0';  // may overwrite the white space at read, already seen
    if (stop == 0) return true;
    ++read;
  }
}

// Stores the count and vector where the caller asked for them; releases
// the vector when the caller did not ask for it.
void hand_out(char** vec, int n, int* count, char*** vector, void (*release)(char**)) noexcept {
  if (count != nullptr) *count = n;
  if (vector != nullptr) {
    *vector = vec;
  } else {
    release(vec);
  }
}

}  // namespace

int getArgsFromFile(const char* path, int* count, char*** vector, char* msgbuf, int msgbuf_size,
                    int echo) noexcept {
  const MsgSink sink{msgbuf, msgbuf_size, echo};
  vxc::FilePtr owned;  // standard input is never handed to it
  FILE* in = stdin;
  if (path != nullptr) {
    owned.reset(std::fopen(path, "re"));
    if (!owned) {
      const int err = errno;
      msgbuf_error(msgbuf, msgbuf_size, echo, "Can't open %s: error %d", path, err);
      return 0;
    }
    in = owned.get();
  }
  const char* name = path != nullptr ? path : kStdinName;

  FileVector vec;
  vec.items = static_cast<char**>(std::malloc(kFileVectorStep * sizeof(char*)));
  if (vec.items == nullptr) {
    msgbuf_error(msgbuf, msgbuf_size, echo, "Malloc failed.");
    return 0;
  }
  vec.capacity = kFileVectorStep;
  vec.items[0] = ::strdup(name);
  if (vec.items[0] == nullptr) {
    msgbuf_error(msgbuf, msgbuf_size, echo, "Malloc Failed.");
    return 0;
  }
  vec.count = 1;

  if (!read_lines(in, name, vec, sink)) return 0;
  if (!ensure_room(vec.items, vec.capacity, vec.count, kFileVectorStep)) {
    msgbuf_error(msgbuf, msgbuf_size, echo, "Realloc failed.");
    return 0;
  }
  vec.items[vec.count] = nullptr;
  *count = vec.count;
  *vector = vec.release();
  return 1;
}

int getArgsFromStr(const char* str, const char* cmdname, int* count, char*** vector, char* msgbuf,
                   int msgbuf_size, int echo) noexcept {
  const MsgSink sink{msgbuf, msgbuf_size, echo};
  const std::size_t name_len = std::strlen(cmdname);
  const std::size_t text_len = std::strlen(str);
  StringVector vec;
  vec.block = static_cast<char*>(std::malloc(name_len + text_len + 2));
  vec.items = static_cast<char**>(std::malloc(kStringVectorStep * sizeof(char*)));
  if (vec.block == nullptr || vec.items == nullptr) {
    msgbuf_error(msgbuf, msgbuf_size, echo, "%s: out of memory", cmdname);
    return 0;
  }
  vec.capacity = kStringVectorStep;
  std::memcpy(vec.block, cmdname, name_len + 1);
  char* text = vec.block + name_len + 1;
  std::memcpy(text, str, text_len + 1);
  vec.items[0] = vec.block;
  vec.count = 1;

  if (!split_words(text, vec, cmdname, sink)) return 0;
  if (!ensure_room(vec.items, vec.capacity, vec.count, kStringVectorStep)) {
    msgbuf_error(msgbuf, msgbuf_size, echo, "%s: out of memory", cmdname);
    return 0;
  }
  vec.items[vec.count] = nullptr;
  *count = vec.count;
  *vector = vec.release();
  return 1;
}

}  // namespace vxc

extern "C" int vxc_filegetoptions(const char* path, int* count, char*** vector, int flags,
                                  char* msgbuf, int msgbuf_size, ...) noexcept {
  vxc::init_errmsg(msgbuf, msgbuf_size);
  int n = 0;
  char** vec = nullptr;
  if (!vxc::getArgsFromFile(path, &n, &vec, msgbuf, msgbuf_size, (flags & VXC_OPT_ECHO) != 0)) {
    return -1;
  }
  va_list specs;
  va_start(specs, msgbuf_size);
  const int result = vxc::getOptions(n, vec, flags, msgbuf, msgbuf_size,
                                     path != nullptr ? path : vxc::kStdinName, specs);
  va_end(specs);
  vxc::hand_out(vec, n, count, vector, vxc_filegetoptions_free);
  return result;
}

extern "C" void vxc_filegetoptions_free(char** vector) noexcept {
  if (vector == nullptr) return;
  for (char** item = vector; *item != nullptr; ++item) std::free(*item);
  std::free(vector);
}

extern "C" int vxc_strgetoptions(const char* str, const char* cmdname, int* count, char*** vector,
                                 int flags, char* msgbuf, int msgbuf_size, ...) noexcept {
  vxc::init_errmsg(msgbuf, msgbuf_size);
  const int echo = (flags & VXC_OPT_ECHO) != 0;
  if (str == nullptr || cmdname == nullptr) {
    // Not a string to split: refuse rather than read through a null.
    vxc::msgbuf_error(msgbuf, msgbuf_size, echo, "%s: no argument string given",
                      cmdname != nullptr ? cmdname : "vxc_strgetoptions");
    return -1;
  }
  int n = 0;
  char** vec = nullptr;
  if (!vxc::getArgsFromStr(str, cmdname, &n, &vec, msgbuf, msgbuf_size, echo)) return -1;
  va_list specs;
  va_start(specs, msgbuf_size);
  const int result = vxc::getOptions(n, vec, flags, msgbuf, msgbuf_size, cmdname, specs);
  va_end(specs);
  vxc::hand_out(vec, n, count, vector, vxc_strgetoptions_free);
  return result;
}

extern "C" void vxc_strgetoptions_free(char** vector) noexcept {
  if (vector == nullptr) return;
  std::free(vector[0]);
  std::free(vector);
}
