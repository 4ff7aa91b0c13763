#include "record.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backup.h"
#include "probe.h"
#include "product_file.h"
#include "search.h"
#include "signals.h"

namespace {

constexpr int kFields = 6;

// ---- the fields of a record ----------------------------------------------

struct TextField {
  const char* name;
  size_t longest;
};
// The texts of fields 1, 3, 4 and 5 and the longest that the reader takes.
constexpr TextField kTextFields[] = {{"instance name", 255},
                                     {nullptr, 0},
                                     {"admin name", 256},
                                     {"instance home", 1024},
                                     {"daemon home", 1024}};

// The port text as "%d" writes a number from 0 to 65535.
bool is_port_text(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 65535;
}

// The fields of the parsed record as a writer lays them out.
std::string join_parsed(const InstanceInfo& info) {
  char port_text[32];
  vxc_snprintf(port_text, int{sizeof port_text}, nullptr, "%d", info.daemon_port);
  const char* const fields[] = {
      info.instance_name,          port_text, info.admin_name, info.instance_home, info.daemon_home,
      info.access_ctl ? "Y" : "N", nullptr};
  return construct_replacement_str(fields);
}

// ---- writing -------------------------------------------------------------

bool read_all_at(int fd, char* buf, size_t size, int64_t offset, int* err) {
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::pread(fd, buf + have, size - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *err = got < 0 ? errno : 0;
      return false;
    }
    have += static_cast<size_t>(got);
  }
  return true;
}

// A write may store fewer bytes than asked without failing; the rest
// follows. A write that stores nothing counts as a full disk. *done
// counts the bytes stored.
bool write_all_at(int fd, const char* buf, size_t size, int64_t offset, size_t* done, int* err) {
  *done = 0;
  while (*done < size) {
    const ssize_t put = ::pwrite(fd, buf + *done, size - *done, static_cast<off_t>(offset + *done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *err = put < 0 ? errno : ENOSPC;
      return false;
    }
    *done += static_cast<size_t>(put);
  }
  return true;
}

// One write of a record into one open file.
struct Target {
  const char* prog;
  const char* file;
  int fd;
  int64_t offset;  // of the block
  const Backup& backup;
};

// The line that says the file may be damaged and what to restore it from.
Status with_restore_line(const Status& status, const Target& t) {
  if (t.backup.made() != nullptr) {
    return status.with_line("%s: %s may be damaged; restore it from %s", t.prog,
                            visible(t.file).c_str(), visible(t.backup.made()).c_str());
  }
  return status.with_line("%s: %s may be damaged; no backup was made", t.prog,
                          visible(t.file).c_str());
}

// Writes record over the record area, whose bytes must still be before
// (what the run read or found there), flushes the file and reads the
// record back. A failed write puts back the previous bytes it may have
// overwritten (only those: a write beyond the file size limit fails
// again where the first one stopped).
Status commit_record(const Target& t, const std::string& record, std::string_view before) {
  VXP_TRY(still_the_file(t.prog, t.file, t.fd, t.offset + VXC_PLACEHOLDER_LEN));
  const size_t size = record.size();
  std::string previous(size, '\0');
  int err = 0;
  if (!read_all_at(t.fd, previous.data(), size, t.offset, &err)) {
    return Status::failure(err, "%s: Can't read %zu bytes in %s", t.prog, size,
                           visible(t.file).c_str());
  }
  if (std::string_view(previous) != before.substr(0, size)) {
    return Status::failure(0, "%s: %s was changed by another program; nothing was written", t.prog,
                           visible(t.file).c_str());
  }
  // A signal that ends the run acts once the record is whole, either way.
  SignalBlock held;
  size_t written = 0;
  if (!write_all_at(t.fd, record.data(), size, t.offset, &written, &err)) {
    const Status failed = Status::failure(err, "Error writing to file %s", visible(t.file).c_str());
    int ignored = 0;
    size_t restored = 0;
    if (written == 0 ||
        (write_all_at(t.fd, previous.data(), written, t.offset, &restored, &ignored) &&
         ::fsync(t.fd) == 0)) {
      return failed.with_line("%s: %s is unchanged", t.prog, visible(t.file).c_str());
    }
    return with_restore_line(failed, t);
  }
  if (::fsync(t.fd) != 0) {
    return with_restore_line(Status::failure(errno, "%s: can't flush the new record to disk in %s",
                                             t.prog, visible(t.file).c_str()),
                             t);
  }
  std::string check(size, '\0');
  if (!read_all_at(t.fd, check.data(), size, t.offset, &err) || check != record) {
    return with_restore_line(Status::failure(err, "%s: the new record does not read back from %s",
                                             t.prog, visible(t.file).c_str()),
                             t);
  }
  return Status();
}

// Writes the record, then closes the file; a failing close comes after the
// record is in place and says so.
Status write_record(const Target& t, UniqueFd fd, const std::string& record,
                    std::string_view before) {
  VXP_TRY(commit_record(t, record, before));
  const Status closed = close_file(std::move(fd), t.file);
  if (closed.ok()) return closed;
  if (t.backup.made() != nullptr) {
    return closed.with_line("%s: the new record is in place in %s; its backup is %s", t.prog,
                            visible(t.file).c_str(), visible(t.backup.made()).c_str());
  }
  return closed.with_line("%s: the new record is in place in %s; no backup was made", t.prog,
                          visible(t.file).c_str());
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

// The ".orig" of file that holds it as it was before this run, or empty.
std::string earlier_orig(const char* file, const Backup& backup) {
  const std::string orig = std::string(file) + ".orig";
  if (backup.made() != nullptr && orig == backup.made()) return std::string();
  return file_exists(orig.c_str()) ? orig : std::string();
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

Status check_install_strings(const char* prog, const char* file, const char* const* strings) {
  int count = 0;
  while (strings[count] != nullptr) ++count;
  if (count < kFields) {
    return Status::failure(0,
                           "%s: -install needs six strings (instance name, port, admin name, "
                           "instance home, daemon home, access control); %d given",
                           prog, count);
  }
  for (int i = 0; i < kFields - 1; ++i) {
    const TextField& field = kTextFields[i];
    const size_t len = std::strlen(strings[i]);
    if (field.name != nullptr && len > field.longest) {
      return Status::failure(0, "%s: %s is too long (%zu characters, at most %zu)", prog,
                             field.name, len, field.longest);
    }
  }
  if (!is_port_text(strings[1])) {
    return Status::failure(0, "%s: port '%s' is not a decimal number from 0 to 65535", prog,
                           visible(strings[1]).c_str());
  }
  if (std::strcmp(strings[5], "Y") != 0 && std::strcmp(strings[5], "N") != 0) {
    return Status::failure(0, "%s: access control '%s' is not Y or N", prog,
                           visible(strings[5]).c_str());
  }
  const std::string joined = construct_replacement_str(strings);
  if (joined.size() > static_cast<size_t>(kRecordAreaSize)) {
    return Status::failure(
        0, "%s: replacement strings too long for %s (%zu bytes, the record area holds %d)", prog,
        visible(file).c_str(), joined.size(), kRecordAreaSize);
  }
  return Status();
}

bool reads_back_faithfully(const char* area) {
  InstanceInfo info{};
  if (vxc_get_instance_info(area, &info, 0) != 0) return false;
  const std::string joined = join_parsed(info);
  return joined.size() <= static_cast<size_t>(kRecordAreaSize) &&
         std::memcmp(joined.data(), area, joined.size()) == 0;
}

Status do_install(const Options& options, const char* file, const char* const* strings) {
  VXP_TRY(check_install_strings(options.prog_name, file, strings));
  UniqueFd fd;
  Backup backup;
  int64_t offset = -1;
  VXP_TRY(open_and_find(options, file, 0, &fd, &backup, &offset));
  const Target target{options.prog_name, file, fd.get(), offset, backup};
  return write_record(target, std::move(fd), construct_replacement_str(strings),
                      placeholder_text());
}

Status do_modify(const Options& options, const char* file) {
  const char* prog = options.prog_name;
  UniqueFd fd;
  Backup backup;
  int64_t offset = -1;
  VXP_TRY(open_and_find(options, file, kRecordAreaSize, &fd, &backup, &offset));
  CurrentRecord current;
  VXP_TRY(read_record(fd.get(), prog, file, offset, &current));
  if (!reads_back_faithfully(current.area)) {
    const Status refused =
        Status::failure(0, "%s: cannot extract patched info from %s", prog, visible(file).c_str());
    const std::string orig = earlier_orig(file, backup);
    if (orig.empty()) {
      return refused.with_line("%s: the record is malformed; nothing was written", prog);
    }
    return refused.with_line("%s: the record is malformed; nothing was written; restore it from %s",
                             prog, visible(orig).c_str());
  }
  const InstanceInfo& info = current.info;
  if (!options.force) VXP_TRY(probe(prog, info.daemon_port, file));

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
  const Target target{prog, file, fd.get(), offset, backup};
  return write_record(target, std::move(fd), construct_replacement_str(fields),
                      std::string_view(current.area, sizeof current.area));
}
