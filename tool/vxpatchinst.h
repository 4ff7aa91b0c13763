// Private declarations of vxpatchinst, the tool that installs, shows and
// modifies the instance record inside a product file. The pieces live in
// one static library so that tests and benchmarks link the code the tool
// runs; tool/main.cpp only calls vxpatchinst_main().
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "vxc.h"

inline constexpr int kRecordAreaSize = VXC_RECORD_AREA_SIZE;
inline constexpr int kNextcharBufSize = 8192;
inline constexpr int kNotGiven = -17;  // start value of port and accctl
inline constexpr int kReplySize = 1024;
inline constexpr int kInfoSize = 512;
inline constexpr int kProbeTimeoutMs = 5000;  // connect and receive together

// ---- command line and process-wide state (vxpatchinst.cpp) -------------
extern char prog_name[256];
extern int port;         // kNotGiven unless -port was given
extern int accctl;       // kNotGiven, or 1/0 from -accctl/-noaccctl
extern int make_backup;  // 1 unless -nobackup
extern char inst_name[256];
extern char admin_name[257];
extern char inst_home[1025];
extern char daemon_home[1025];
extern char patch_buf[kRecordAreaSize];  // the record area read by show/modify
extern const char* pattern;              // the placeholder block text
extern const char usage_str[];

/// Writes the message and "\n" to standard error and exits with status 3.
[[noreturn]] void die(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The whole tool: parses argv, checks the mode rules and runs one mode.
/// Returns 0 after a completed operation; refusals exit with status 255.
int vxpatchinst_main(int argc, char** argv);

// ---- placeholder search (vxpatchinst_search.cpp) -----------------------
extern int* kmp_fail;  // failure table of the text being searched
extern unsigned char nextchar_buf[kNextcharBufSize];
extern int nextchar_bufpos;
extern int nextchar_buflen;

/// Builds the failure table of text into kmp_fail ("out of memory" dies).
void kmp_setup(const char* text);
/// Searches fd from its current position for the text start characters
/// into block_text (kmp_setup must have seen that text). Returns the offset,
/// relative to where reading began, at which the whole pattern would
/// begin (first byte of the match minus start), or -1 when the stream ends
/// or fails first. Consumes no byte after the match.
int64_t kmp_match(int fd, const char* block_text, int start);
/// Returns 1 and stores the next byte of fd's stream, or 0 at its end.
int nextchar(int fd, unsigned char* out);
/// Frees kmp_fail.
void kmp_cleanup();

// ---- files, install and modify (vxpatchinst_record.cpp) ----------------
/// malloc'd text owned by the caller.
struct FreeText {
  void operator()(char* p) const noexcept { std::free(p); }
};
using TextPtr = std::unique_ptr<char, FreeText>;

/// Owns a descriptor of the tool; closes it (unchecked) when destroyed.
class ToolFd {
 public:
  ToolFd() = default;
  explicit ToolFd(int fd) : fd_(fd) {}
  ToolFd(const ToolFd&) = delete;
  ToolFd& operator=(const ToolFd&) = delete;
  ToolFd(ToolFd&& other) noexcept : fd_(other.release()) {}
  ToolFd& operator=(ToolFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~ToolFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

/// Opens path read-only (read_only non-zero) or read-write, never creating
/// it. Returns 1 and stores the descriptor, or 0.
int open_file(const char* path, int* fd, int read_only);
/// a then b in a new allocation ("out of memory" dies).
TextPtr concat_str(const char* a, const char* b);
/// 1 when a directory entry of that name exists (a dangling link counts).
int file_exists(const char* path);
/// Removes path; 1 on success, else 0.
int remove_file(const char* path);
/// Searches fd from its start for the block text from start on; returns
/// the block offset or closes fd and dies with "Can't find pattern".
int64_t find_block(int fd, const char* file, int start);
/// Reads the record area at offset into patch_buf and parses it as stored
/// (no environment overrides) or dies.
void read_record_area(int fd, const char* file, int64_t offset, InstanceInfo* info);
/// Positions fd at offset or dies with "Can't seek to %lld in %s".
void seek_to(int fd, const char* path, int64_t offset);
/// Joins the texts of the null-ended list, each followed by one NUL, into
/// a new allocation. Returns 1.
int construct_replacement_str(const char* const* strings, TextPtr* out, size_t* size);
/// Writes size bytes of buf at offset (continuing after a short write) or dies.
void replace_str(int fd, int64_t offset, const char* buf, size_t size);
/// Closes fd; dies when the close reports an error.
void close_file(int fd);
/// Install mode: writes the joined strings over a pristine block.
void do_install(const char* file, char** strings);
/// Modify mode: merges the option values into the file's record.
void do_modify(const char* file, int force);

// ---- backups (vxpatchinst_backup.cpp) ----------------------------------
/// Copies the open file fd to path + suffix: to a new file beside it
/// (unnamed until complete where the file system allows it), flushed to
/// disk, then put in place (".orig" never replaces an entry). Every failure
/// removes the copy and dies. Rewinds fd to offset 0.
void copy_file(int fd, const char* path, const char* suffix);
/// Backs fd up when backups are on (".orig" the first time, ".bak" after)
/// while searching it for the block text from start on; returns the block
/// offset, or dies as find_block does once the backup is in place.
int64_t back_up_and_find_block(int fd, const char* file, int start);
/// The backup name this run put in place, or null.
const char* backup_made_name();
/// Closes fd, frees the search tables and dies with "Can't find pattern".
[[noreturn]] void die_no_block(int fd, const char* file);

// ---- running-daemon probe (vxpatchinst_probe.cpp) ----------------------
/// Asks 127.0.0.1 at the low 16 bits of daemon_port who is listening.
/// Returns when no daemon of the product answers; dies with the refusal
/// when one does; exits 255 when no socket can be created.
void probe(int daemon_port, const char* file);
/// 1 when the n received bytes of reply identify a daemon; info (kInfoSize
/// bytes) then holds the NUL-terminated summary. Else 0.
int extract_ident(const char* reply, int n, char* info);
/// Decodes the two characters after the "%" at escape; 1 and the byte, or 0.
int decode_char(const char* escape, unsigned char* out);
/// Decodes four pid units (raw bytes or escapes) of the avail bytes at
/// units into a host-order 32-bit pid; 0 when they do not decode or would
/// need bytes beyond avail.
int decode_pid(const char* units, int avail, int* pid);

// ---- show report (vxpatchinst_show.cpp) --------------------------------
/// Show mode: prints the parsed and the raw record of file.
void do_show(const char* file);
