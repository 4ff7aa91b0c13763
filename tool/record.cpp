#include "record.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backup.h"
#include "probe.h"
#include "product_file.h"
#include "search.h"

namespace {

// A write of the record that went wrong after the backup step: the message
// names what to restore from.
Status written_badly(const char* prog, const char* file, const Backup& backup, const char* what) {
  if (backup.made() != nullptr) {
    return Status::failure(0, "%s: %s %s; restore the file from %s", prog, what, file,
                           backup.made());
  }
  return Status::failure(0, "%s: %s %s; no backup was made", prog, what, file);
}

// Writes the record, flushes the file to disk and reads the bytes back.
Status commit_record(const char* prog, int fd, const char* file, const Backup& backup,
                     int64_t offset, const std::string& record) {
  VXP_TRY(replace_str(fd, offset, record));
  if (::fsync(fd) != 0) {
    return written_badly(prog, file, backup, "can't flush the new record to disk in");
  }
  char check[kRecordAreaSize];
  // A read may return fewer bytes than asked; only an error or the end of
  // the file stops the read-back short.
  const size_t size = record.size();
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::pread(fd, check + have, size - have,
                                static_cast<off_t>(offset) + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  if (have != size || std::memcmp(check, record.data(), size) != 0) {
    return written_badly(prog, file, backup, "the new record does not read back from");
  }
  return Status();
}

// Opens the file for writing, backs it up (when backups are on) while the
// search runs, and gives the block offset. The backup is in place before
// the search result counts: it stays when the block is not found.
Status open_and_find(const Options& options, const char* file, int start, UniqueFd* fd,
                     Backup* backup, int64_t* offset) {
  VXP_TRY(open_product(options.prog_name, file, false, fd));
  if (options.make_backup) VXP_TRY(backup->begin(fd->get(), file));
  PlaceholderSearch search(placeholder_text(), start);
  *offset = search.find(fd->get());
  VXP_TRY(backup->finish());
  return block_found(options.prog_name, file, *offset);
}

// Refuses a record larger than the record area, writes it at the block
// start and closes the file.
Status write_record(const Options& options, UniqueFd fd, const char* file, const Backup& backup,
                    int64_t offset, const std::string& record) {
  if (record.size() > static_cast<size_t>(kRecordAreaSize)) {
    return Status::failure(
        0, "%s: replacement strings too long for %s (%zu bytes, the record area holds %d)",
        options.prog_name, file, record.size(), kRecordAreaSize);
  }
  VXP_TRY(commit_record(options.prog_name, fd.get(), file, backup, offset, record));
  return close_file(std::move(fd));
}

}  // namespace

std::string construct_replacement_str(const char* const* strings) {
  std::string joined;
  for (const char* const* s = strings; *s != nullptr; ++s) {
    joined += *s;
    joined += '\0';
  }
  return joined;
}

Status replace_str(int fd, int64_t offset, const std::string& record) {
  if (offset < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Status::failure(0, "Can't seek to %lld in file", static_cast<long long>(offset));
  }
  // A write may store fewer bytes than asked without failing; the rest
  // follows, so that a short write never leaves a half-written record.
  const char* buf = record.data();
  size_t size = record.size();
  while (size > 0) {
    const ssize_t put = ::write(fd, buf, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Status::failure(0, "Error writing to file");
    buf += put;
    size -= static_cast<size_t>(put);
  }
  return Status();
}

Status do_install(const Options& options, const char* file, const char* const* strings) {
  UniqueFd fd;
  Backup backup;
  int64_t offset = -1;
  VXP_TRY(open_and_find(options, file, 0, &fd, &backup, &offset));
  return write_record(options, std::move(fd), file, backup, offset,
                      construct_replacement_str(strings));
}

Status do_modify(const Options& options, const char* file) {
  UniqueFd fd;
  Backup backup;
  int64_t offset = -1;
  VXP_TRY(open_and_find(options, file, kRecordAreaSize, &fd, &backup, &offset));
  CurrentRecord current;
  VXP_TRY(read_record(fd.get(), options.prog_name, file, offset, &current));
  const InstanceInfo& info = current.info;
  if (!options.force) VXP_TRY(probe(options.prog_name, info.daemon_port, file));

  char port_text[32];
  vxc_snprintf(port_text, int{sizeof port_text}, nullptr, "%d",
               options.port != kNotGiven ? options.port : info.daemon_port);
  const int access = options.accctl != kNotGiven ? options.accctl : info.access_ctl == 1;
  const char* const fields[] = {
      options.inst_name[0] != '\0' ? options.inst_name : info.instance_name,
      port_text,
      options.admin_name[0] != '\0' ? options.admin_name : info.admin_name,
      options.inst_home[0] != '\0' ? options.inst_home : info.instance_home,
      options.daemon_home[0] != '\0' ? options.daemon_home : info.daemon_home,
      access ? "Y" : "N",
      nullptr,
  };
  return write_record(options, std::move(fd), file, backup, offset,
                      construct_replacement_str(fields));
}
