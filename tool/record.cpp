#include "record.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "backup.h"
#include "probe.h"
#include "product_file.h"
#include "search.h"
#include "show.h"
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

// One write of a record into the blocks of one open file.
struct Target {
  const char* prog;
  const char* file;
  int fd;
  std::vector<int64_t> offsets;     // of the blocks to write, in file order
  std::vector<std::string> before;  // what each block's record area holds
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

// Puts back the first written bytes of each block's record area (a write
// beyond the file size limit would fail again where the first one
// stopped) and flushes them; false when that fails too.
bool put_back(const Target& t, const std::vector<size_t>& written) {
  int ignored = 0;
  bool changed = false;
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == 0) continue;
    changed = true;
    size_t restored = 0;
    if (!write_all_at(t.fd, t.before[i].data(), written[i], t.offsets[i], &restored, &ignored)) {
      return false;
    }
  }
  return !changed || ::fsync(t.fd) == 0;
}

// Writes record over the record area of every block, whose bytes must
// still be as the run read them, flushes the file and reads the record
// back. All blocks change or none: a failed write puts back what the run
// had written of every block.
Status commit_record(const Target& t, const std::string& record) {
  VXP_TRY(still_the_file(t.prog, t.file, t.fd, t.offsets.back() + VXC_PLACEHOLDER_LEN));
  const size_t size = record.size();
  std::string now(size, '\0');
  int err = 0;
  for (size_t i = 0; i < t.offsets.size(); ++i) {
    if (!read_all_at(t.fd, now.data(), size, t.offsets[i], &err)) {
      return Status::failure(err, "%s: Can't read %zu bytes in %s", t.prog, size,
                             visible(t.file).c_str());
    }
    if (std::string_view(now) != std::string_view(t.before[i]).substr(0, size)) {
      return Status::failure(0, "%s: %s was changed by another program; nothing was written",
                             t.prog, visible(t.file).c_str());
    }
  }
  // A signal that ends the run acts once the records are whole, either way.
  SignalBlock held;
  std::vector<size_t> written(t.offsets.size(), 0);
  for (size_t i = 0; i < t.offsets.size(); ++i) {
    if (write_all_at(t.fd, record.data(), size, t.offsets[i], &written[i], &err)) continue;
    const Status failed = Status::failure(err, "Error writing to file %s", visible(t.file).c_str());
    if (put_back(t, written)) {
      return failed.with_line("%s: %s is unchanged", t.prog, visible(t.file).c_str());
    }
    return with_restore_line(failed, t);
  }
  if (::fsync(t.fd) != 0) {
    return with_restore_line(Status::failure(errno, "%s: can't flush the new record to disk in %s",
                                             t.prog, visible(t.file).c_str()),
                             t);
  }
  for (const int64_t offset : t.offsets) {
    err = 0;
    if (!read_all_at(t.fd, now.data(), size, offset, &err) || now != record) {
      return with_restore_line(Status::failure(err, "%s: the new record does not read back from %s",
                                               t.prog, visible(t.file).c_str()),
                               t);
    }
  }
  return Status();
}

// Writes the record, then closes the file; a failing close comes after the
// record is in place and says so.
Status write_record(const Target& t, UniqueFd fd, const std::string& record) {
  VXP_TRY(commit_record(t, record));
  const Status closed = close_file(std::move(fd), t.file);
  if (closed.ok()) return closed;
  if (t.backup.made() != nullptr) {
    return closed.with_line("%s: the new record is in place in %s; its backup is %s", t.prog,
                            visible(t.file).c_str(), visible(t.backup.made()).c_str());
  }
  return closed.with_line("%s: the new record is in place in %s; no backup was made", t.prog,
                          visible(t.file).c_str());
}

// What a dry run reports where the real run would succeed: the file, the
// blocks it would write, the backup it would make and the record.
Status report_dry_run(const Options& options, const char* file, const Target& t,
                      const std::string& record) {
  Report report(stdout);
  report.line("%s: dry run, nothing written\n", visible(file).c_str());
  std::string offsets;
  for (const int64_t offset : t.offsets) {
    offsets += offsets.empty() ? " at " : ", ";
    offsets += std::to_string(offset);
  }
  report.line("  blocks         %zu%s\n", t.offsets.size(), offsets.c_str());
  if (options.make_backup) {
    report.line("  backup         %s\n", visible(Backup::name_for(file)).c_str());
  } else {
    report.line("  backup         none\n");
  }
  std::string area = record;
  area.resize(kRecordAreaSize, '\0');
  InstanceInfo info{};
  vxc_get_instance_info(area.c_str(), &info, 0);
  print_parsed(&report, info);
  return report.finish(options.prog_name);
}

// Opens the file for writing, backs it up (when backups are on and this is
// no dry run) while the search runs, and finds every block. The backup is
// in place before the search result counts: it stays when no block is
// found. A dry run checks that the backup could be made instead.
Status open_and_find(const Options& options, const char* file, int start, UniqueFd* fd,
                     Backup* backup, std::vector<int64_t>* offsets) {
  VXP_TRY(open_product(options.prog_name, file, false, fd));
  if (options.make_backup) {
    VXP_TRY(options.dryrun ? Backup::check_possible(file) : backup->begin(fd->get(), file));
  }
  PlaceholderSearch search(placeholder_text(), start);
  const Status found = find_blocks(&search, fd->get(), options.prog_name, file, offsets);
  VXP_TRY(backup->finish());
  return found;
}

// Writes record into the blocks of t, or reports what it would write.
Status finish_run(const Options& options, const char* file, UniqueFd fd, const Target& t,
                  const std::string& record) {
  if (options.dryrun) {
    VXP_TRY(still_the_file(t.prog, file, t.fd, t.offsets.back() + VXC_PLACEHOLDER_LEN));
    VXP_TRY(close_file(std::move(fd), file));
    return report_dry_run(options, file, t, record);
  }
  return write_record(t, std::move(fd), record);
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
  std::vector<int64_t> offsets;
  VXP_TRY(open_and_find(options, file, 0, &fd, &backup, &offsets));
  // Every block the search found is complete, so still pristine.
  const std::string pristine(placeholder_text().substr(0, kRecordAreaSize));
  Target target{options.prog_name,
                file,
                fd.get(),
                offsets,
                std::vector<std::string>(offsets.size(), pristine),
                backup};
  return finish_run(options, file, std::move(fd), target, construct_replacement_str(strings));
}

Status do_modify(const Options& options, const char* file) {
  const char* prog = options.prog_name;
  UniqueFd fd;
  Backup backup;
  Target target{prog, file, -1, {}, {}, backup};
  VXP_TRY(open_and_find(options, file, kRecordAreaSize, &fd, &backup, &target.offsets));
  target.fd = fd.get();
  VXP_TRY(read_areas(fd.get(), prog, file, target.offsets, &target.before));
  CurrentRecord current;
  VXP_TRY(parse_record(prog, file, target.before[first_installed(target.before)], &current));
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
  return finish_run(options, file, std::move(fd), target, construct_replacement_str(fields));
}
