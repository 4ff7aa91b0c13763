#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/probe.h"
#include "engine/output.h"
#include "engine/record_format.h"
#include "unique_fd.h"
#include "vxc.h"

using vxc::UniqueFd;

namespace {

constexpr std::string_view kRequest = "GET whoareyou HTTP/1.0\r\n\r\n";
constexpr std::string_view kReplyHead = "HTTP/1.0 200 msg=OK&ident=Vorlaxen";
constexpr int kIdentStart = 26;  // the ident value, product word first
constexpr std::string_view kInstanceTag = "&instance=";
constexpr std::string_view kPidTag = "&pid=";
static_assert(kRequest.size() == 26);

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for events on fd until the deadline; false on expiry or error.
bool wait_for(int fd, short events, int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd pfd{fd, events, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool connect_within(int fd, const sockaddr_in& addr, int64_t deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (!wait_for(fd, POLLOUT, deadline)) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// Where the values of an identifying reply lie in its info text.
struct InfoLayout {
  int ident_end = 0;     // the ident value is info[0, ident_end)
  int instance_end = 0;  // "instance=" and its value end here
};

int identify(const char* reply, int n, char* info, InfoLayout* layout, bool* too_small);

// One connect and one send, then receives until the bytes so far identify
// a daemon, the peer closes, the reply buffer is full or the deadline
// passes. Returns the count received, or -1 when nothing came.
int exchange(int fd, uint16_t tcp_port, char* reply) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(tcp_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int64_t deadline = now_ms() + kProbeTimeoutMs;
  if (!connect_within(fd, addr, deadline)) return -1;
  if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == -1) return -1;
  int n = 0;
  char info[kInfoSize];
  while (n < kReplySize && wait_for(fd, POLLIN, deadline)) {
    const ssize_t got = ::recv(fd, reply + n, static_cast<size_t>(kReplySize - n), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    n += static_cast<int>(got);
    if (identify(reply, n, info, nullptr, nullptr)) break;
  }
  return n > 0 ? n : -1;
}

// Appends the value that starts at *pos (escapes decoded) until "&" or the
// end of the received bytes. Returns false when an escape does not fit or
// does not decode, or when the value does not fit and full_fails is set;
// without full_fails a full buffer just ends the value.
bool copy_value(const char* reply, int n, int* pos, char* info, int* out, bool full_fails) {
  while (*pos < n) {
    if (*out >= kInfoSize) return !full_fails;
    const char c = reply[*pos];
    if (c == '&') break;
    if (c == '%') {
      unsigned char byte = 0;
      if (*pos + 2 >= n || !decode_char(reply + *pos, &byte)) return false;
      info[(*out)++] = static_cast<char>(byte);
      *pos += 3;
    } else {
      info[(*out)++] = c;
      *pos += 1;
    }
  }
  return true;
}

bool has_tag(const char* reply, int pos, std::string_view tag) {
  return std::memcmp(reply + pos, tag.data(), tag.size()) == 0;
}

}  // namespace

int decode_char(const char* escape, unsigned char* out) {
  const char digits[3] = {escape[1], escape[2], '\0'};
  char* end = nullptr;
  const long value = std::strtol(digits, &end, 16);
  if (end == digits) return 0;
  *out = static_cast<unsigned char>(static_cast<unsigned long>(value) & 0xffU);
  return 1;
}

int decode_pid(const char* units, int avail, int* pid) {
  unsigned char bytes[4];
  int at = 0;
  for (unsigned char& byte : bytes) {
    if (at >= avail) return 0;
    if (units[at] == '%') {
      if (at + 2 >= avail || !decode_char(units + at, &byte)) return 0;
      at += 3;
    } else {
      byte = static_cast<unsigned char>(units[at]);
      at += 1;
    }
  }
  int32_t value;
  std::memcpy(&value, bytes, sizeof value);
  *pid = value;
  return 1;
}

namespace {

// extract_ident that also tells where the values lie.
int identify(const char* reply, int n, char* info, InfoLayout* layout, bool* too_small) {
  if (too_small != nullptr) *too_small = false;
  if (n < static_cast<int>(kReplyHead.size()) || !has_tag(reply, 0, kReplyHead)) return 0;
  int pos = kIdentStart;
  int out = 0;
  if (!copy_value(reply, n, &pos, info, &out, true)) return 0;
  if (out >= kInfoSize - 2) return 0;
  const int ident_end = out;
  info[out++] = '\n';
  if (pos >= n - static_cast<int>(kInstanceTag.size()) || !has_tag(reply, pos, kInstanceTag)) {
    return 0;
  }
  pos += 1;  // "instance=" is copied with its value
  if (!copy_value(reply, n, &pos, info, &out, false)) return 0;
  const int instance_end = out;
  if (pos >= n - 8 || !has_tag(reply, pos, kPidTag)) return 0;
  pos += static_cast<int>(kPidTag.size());
  int pid = 0;
  if (!decode_pid(reply + pos, n - pos, &pid)) return 0;
  vxc_CopyResult result{};
  if (out < kInfoSize) {
    vxc_snprintf(info + out, kInfoSize - out, &result, "\npid=%ld", static_cast<long>(pid));
  }
  if (out >= kInfoSize || result.status != VXC_COPY_OK) {
    if (too_small != nullptr) *too_small = true;
    return 0;
  }
  if (layout != nullptr) *layout = {ident_end, instance_end};
  return 1;
}

// The info text with the bytes of the two values made visible; the line
// breaks between its lines stay. The values may hold NUL bytes (sent raw or
// as "%00"), so the text's length comes from the layout, not from a NUL.
std::string visible_info(const char* info, const InfoLayout& layout) {
  const auto pid_line = std::strlen(info + layout.instance_end);
  const std::string_view text(info, static_cast<size_t>(layout.instance_end) + pid_line);
  const auto ident = static_cast<size_t>(layout.ident_end);
  const auto instance = static_cast<size_t>(layout.instance_end);
  return visible(text.substr(0, ident)) + "\n" +
         visible(text.substr(ident + 1, instance - ident - 1)) + std::string(text.substr(instance));
}

}  // namespace

int extract_ident(const char* reply, int n, char* info, bool* too_small) {
  return identify(reply, n, info, nullptr, too_small);
}

Status probe(int daemon_port, const char* file, std::string* notice) {
  notice->clear();
  // No daemon can listen on port 0 or outside the record's port numbers.
  if (daemon_port == 0 || !is_port_number(daemon_port)) return Status();
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return Status::failure_with(kExitRefused, 0, "Can't create a socket.\n%s",
                                std::strerror(errno));
  }
  char reply[kReplySize];
  const int n = exchange(fd.get(), static_cast<uint16_t>(daemon_port), reply);
  fd.reset();
  if (n < 0) return Status();
  return judge_reply(file, reply, n, notice);
}

Status judge_reply(const char* file, const char* reply, int n, std::string* notice) {
  char info[kInfoSize];
  InfoLayout layout;
  bool too_small = false;
  if (!identify(reply, n, info, &layout, &too_small)) {
    if (too_small) *notice = "Info output buffer too small";
    return Status();
  }
  return Status::failure(0,
                         "a running daemon may be using the file %s.\n"
                         "Use the -force option to %s if you are certain it is not.\n"
                         "Daemon info:\n%s",
                         visible(file).c_str(), program_name().c_str(),
                         visible_info(info, layout).c_str());
}
