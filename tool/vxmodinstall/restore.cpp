#include "vxmodinstall/restore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/file_ops.h"
#include "engine/product_file.h"
#include "engine/search.h"
#include "unique_fd.h"
#include "vxmodinstall/plan.h"
#include "vxmodinstall/product_record.h"
#include "vxmodinstall/show_product.h"
#include "vxmodinstall/state_dir.h"
#include "vxmodinstall/state_location.h"

namespace {

// The record areas of the backup held by fd at the offsets of the file it
// backs up: each must be a block there (its tail follows) and hold the
// marker text or a record that reads back as itself, for the backup is
// read from a directory that another program could have written before
// it was checked.
Status backup_areas(const std::string& backup, int fd, const ProductFile& f,
                    std::vector<std::string>* areas) {
  const std::string_view tail = placeholder_text().substr(kRecordAreaSize);
  std::string now(tail.size(), '\0');
  std::string area(kRecordAreaSize, '\0');
  const auto not_at = [&] {
    return refuse_records("the blocks of backup " + visible(backup) +
                          " are not at the offsets of " + visible(f.path))
        .because(Cause::kMalformed)
        .concerning(f.path);
  };
  for (const int64_t offset : f.offsets) {
    int err = 0;
    if (offset < 0 || !read_all_at(fd, area.data(), area.size(), offset, &err) ||
        !read_all_at(fd, now.data(), now.size(), offset + kRecordAreaSize, &err) || now != tail) {
      return not_at();
    }
    std::optional<ParsedRecord> record;
    if (classify_area(area, &record) == BlockState::kMalformed) {
      return refuse_records("backup " + visible(backup) + " holds a malformed record at " +
                            std::to_string(offset) + " (it does not read back as itself)")
          .because(Cause::kMalformed)
          .concerning(f.path);
    }
    areas->push_back(area);
  }
  return Status();
}

Status restore_into(const ModOptions& options, Plan& plan, RunOutput* out) {
  vxc::UniqueFd turn;
  VXP_TRY(begin_writing_mode(options, &turn, &plan, out));
  VXP_TRY(classify_all(&plan));
  const std::vector<FileRecords>& records = plan.records;
  const std::string state_dir = state_dir_for(options);
  const char* suffix = options.orig ? ".orig" : ".bak";
  // The state directory is held and checked before any backup in it is
  // read; every backup is opened relative to it.
  vxc::UniqueFd state_fd;
  struct stat st;
  const std::string name = state_dir.substr(state_dir.rfind('/') + 1);
  if (::fstatat(plan.state_parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
      errno != ENOENT) {
    VXP_TRY(before_writing(
        open_state_dir_in(plan.state_parent, state_dir, StateStep::kPredict, &state_fd)));
  }
  std::set<std::string> written_records;
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const ProductFile& f = plan.files[i];
    std::string base;
    VXP_TRY(before_writing(mirror_base(state_dir, f.path, &base)));
    const std::string backup = base + suffix;
    vxc::UniqueFd fd;
    bool missing = true;
    if (state_fd)
      VXP_TRY(before_writing(open_backup(state_dir, state_fd.get(), backup, &fd, &missing)));
    if (missing) {
      return refuse_records(visible(f.path) + " has no backup " + visible(backup))
          .because(Cause::kNoRecord)
          .concerning(f.path);
    }
    std::vector<std::string> areas;
    VXP_TRY(backup_areas(backup, fd.get(), f, &areas));
    if (std::adjacent_find(areas.begin(), areas.end(), std::not_equal_to<>()) != areas.end()) {
      return refuse_records("the blocks of backup " + visible(backup) + " hold different records")
          .because(Cause::kDisagreeing)
          .concerning(f.path);
    }
    if (areas == f.areas) continue;
    written_records.insert(areas.front());
    plan.writes.push_back({&f,
                           records[i].installed > 0 ? ChangeMode::kModify : ChangeMode::kInstall,
                           areas.front(),
                           {},
                           {}});
    if (const ParsedRecord* own = records[i].common())
      plan.probe_ports.insert(own->info.daemon_port);
  }
  if (written_records.size() == 1) {
    std::optional<ParsedRecord> one;
    if (classify_area(*written_records.begin(), &one) == BlockState::kInstalled) plan.record = one;
  }
  if (plan.writes.empty()) {
    out->report = nothing_to_change(options, plan);
    return Status();
  }
  return carry_out(options, &plan, out);
}

}  // namespace

Status restore_product(const ModOptions& options, RunOutput* out) {
  Plan plan;
  const Status status = restore_into(options, plan, out);
  describe_plan(options, plan, status, out);
  return status;
}
