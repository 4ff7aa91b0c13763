// From the bytes a daemon sends to the message the tool prints: whatever
// they are, the probe's verdict is a refusal or a go-ahead, and a refusal
// printed to a terminal carries its five line breaks and nothing a terminal
// acts on (no C0 or C1 control, no DEL) from the reply.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "engine/output.h"
#include "engine/probe.h"
#include "engine/status.h"

namespace {

// True when text, as printed, holds a control byte other than the
// newlines: C0, DEL, a byte 0x80-0x9f alone, or U+0080-U+009F in UTF-8.
bool holds_control(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') continue;
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return true;
    }
    if (byte >= 0x80 && byte <= 0x9f) {
      // Only as the continuation of a sequence begun before it.
      size_t lead = i;
      while (lead > 0 && i - lead < 3 && (static_cast<unsigned char>(text[lead]) & 0xc0) == 0x80)
        --lead;
      if (static_cast<unsigned char>(text[lead]) < 0xc2) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(kReplySize)) return 0;
  // Exactly the received bytes, so that a read past them is caught.
  std::vector<char> reply(data, data + size);
  char none[1] = {0};
  std::string notice;
  const Status verdict = judge_reply("/opt/p\x1b[31m/prog", size > 0 ? reply.data() : none,
                                     static_cast<int>(size), &notice);
  char info[kInfoSize];
  FUZZ_CHECK(verdict.ok() ==
             (extract_ident(size > 0 ? reply.data() : none, static_cast<int>(size), info) == 0));
  if (verdict.ok()) return 0;
  FUZZ_CHECK(verdict.exit_status() == kExitFailed);
  char* printed = nullptr;
  size_t printed_size = 0;
  FILE* out = open_memstream(&printed, &printed_size);
  FUZZ_CHECK(out != nullptr);
  set_program_name("vxpatchinst");
  std::string expected;
  {
    // Printed as the tool prints it: through the one output layer, which
    // puts the program's name before the named lines.
    Output output(out, out);
    expected = output.text_of(verdict) + "\n";
    FUZZ_CHECK(output.fail(verdict) == kExitFailed);
  }
  std::fclose(out);
  const std::string text(printed, printed_size);
  std::free(printed);
  FUZZ_CHECK(text == expected);  // no NUL cut the message short
  FUZZ_CHECK(!holds_control(text));
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  FUZZ_CHECK(lines == 6);
  FUZZ_CHECK(text.rfind("vxpatchinst: a running daemon may be using the file ", 0) == 0);
  return 0;
}
