// The tool's placeholder search over files built from the input, against
// a naive search, and the bytes it leaves unconsumed.
//
// Input: a byte choosing the mode (bit 0: install searches the whole block
// text, show and modify the text from the record area's end on; bit 1: the
// file is mapped, in windows of the smallest size and a few pages more,
// chosen by bits 2 and 3), a byte for the size of the reads the search
// gets, then building commands:
//   'b'          the whole block text
//   't' o        the block text from offset 2592 on, with byte o changed
//   'p' a b c d  the block text from offset ab (16 bits) for cd characters
//   other c      the literal byte c
// Read, the file reaches the search through a SOCK_SEQPACKET socket pair, so
// its reads come in chunks of the chosen size and end wherever the chunks
// do. Mapped, it is a file in memory (memfd) searched block after block, as
// the tool does, with windows and spans that end inside matches.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "engine/search.h"

namespace {

// At most 64 chunks of a file of at most 64 KiB stay within the socket's
// send buffer, so the writes before the search never block.
constexpr std::size_t kMaxFile = 64 * 1024;
constexpr std::size_t kMaxChunks = 64;

std::string build_file(fuzz::Input& in) {
  const std::string_view block = placeholder_text();
  std::string file;
  while (!in.empty() && file.size() + VXC_PLACEHOLDER_LEN < kMaxFile) {
    unsigned op = in.byte();
    if (op == 'b') {
      file.append(block);
    } else if (op == 't') {
      std::string tail(block.substr(VXC_RECORD_AREA_SIZE));
      unsigned at = (in.byte() * 23u) % tail.size();
      tail[at] = static_cast<char>(tail[at] ^ 0x20);
      file.append(tail);
    } else if (op == 'p') {
      unsigned off = (in.byte() << 8 | in.byte()) % block.size();
      unsigned len = in.byte() << 8 | in.byte();
      file.append(block.substr(off, len));
    } else {
      file.push_back(static_cast<char>(op));
    }
  }
  return file;
}

// Every block in order, each searched for behind the one before, and the
// descriptor's offset just behind each.
void check_mapped(const std::string& file, int start, std::size_t window_pages) {
  const int fd = memfd_create("product", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  for (std::size_t at = 0; at < file.size();) {
    const ssize_t put = write(fd, file.data() + at, file.size() - at);
    FUZZ_CHECK(put > 0);
    at += static_cast<std::size_t>(put);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  const std::string_view text = placeholder_text().substr(static_cast<std::size_t>(start));
  PlaceholderSearch search(placeholder_text(), start);
  // The smallest window holds the text and a page; window_pages more.
  search.set_window_size(((text.size() + 4095) / 4096 + 1 + window_pages) * 4096);
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = file.find(text, from);
    const int64_t want = at == std::string::npos ? -1 : static_cast<int64_t>(at) - start;
    FUZZ_CHECK(search.find(fd) == want);
    if (want == -1) break;
    from = at + text.size();
    FUZZ_CHECK(lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(from));
  }
  FUZZ_CHECK(!search.truncated() && search.read_error() == 0);
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const unsigned mode = in.byte();
  const int start = (mode & 1u) != 0 ? VXC_RECORD_AREA_SIZE : 0;
  std::size_t chunk = 1 + in.byte() * 37u % kSearchReadSize;
  const std::string file = build_file(in);
  if ((mode & 2u) != 0) {
    check_mapped(file, start, (mode >> 2) & 3u);
    return 0;
  }
  chunk = std::max(chunk, (file.size() + kMaxChunks - 1) / kMaxChunks);

  int sv[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) == 0);
  int sndbuf = 4 * 1024 * 1024;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  for (std::size_t at = 0; at < file.size(); at += chunk) {
    std::size_t n = std::min(chunk, file.size() - at);
    FUZZ_CHECK(write(sv[0], file.data() + at, n) == static_cast<ssize_t>(n));
  }
  close(sv[0]);

  const std::string_view text = placeholder_text().substr(static_cast<std::size_t>(start));
  PlaceholderSearch search(placeholder_text(), start);
  const int64_t got = search.find(sv[1]);

  const std::size_t at = file.find(text);
  const int64_t want = at == std::string::npos ? -1 : static_cast<int64_t>(at) - start;
  FUZZ_CHECK(got == want);
  if (at != std::string::npos) {
    // Nothing after the match was consumed: the next byte handed out is
    // the one behind it.
    unsigned char next = 0;
    const std::size_t behind = at + text.size();
    const bool has_next = search.byte(sv[1], &next);
    FUZZ_CHECK(has_next == (behind < file.size()));
    if (has_next) FUZZ_CHECK(next == static_cast<unsigned char>(file[behind]));
  }
  close(sv[1]);
  return 0;
}
