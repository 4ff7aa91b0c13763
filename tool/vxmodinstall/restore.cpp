#include "vxmodinstall/restore.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vxmodinstall/plan.h"
#include "vxmodinstall/show_product.h"
#include "vxmodinstall/state_dir.h"
#include "vxmodinstall/state_location.h"

namespace {

Status restore_into(const ModOptions& options, Plan& plan, RunOutput* out) {
  vxc::UniqueFd turn;
  VXP_TRY(begin_writing_mode(options, &turn, &plan, out));
  VXP_TRY(classify_all(&plan));
  const std::vector<FileRecords>& records = plan.records;
  const std::string state_dir = state_dir_for(options);
  const char* suffix = options.orig ? ".orig" : ".bak";
  std::set<std::string> written_records;
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const ProductFile& f = plan.files[i];
    std::string base;
    VXP_TRY(before_writing(mirror_base(state_dir, f.path, &base)));
    const std::string backup = base + suffix;
    std::vector<ProductFile> found;
    struct stat st;
    if (::lstat(backup.c_str(), &st) != 0) {
      return refuse_records(visible(f.path) + " has no backup " + visible(backup))
          .because(Cause::kNoRecord)
          .concerning(f.path);
    }
    VXP_TRY(before_writing(walk_product({backup}, &found, 1)));
    if (found.empty() || found[0].offsets != f.offsets) {
      return refuse_records("the blocks of backup " + visible(backup) +
                            " are not at the offsets of " + visible(f.path))
          .because(Cause::kMalformed)
          .concerning(f.path);
    }
    const RecordAreas& areas = found[0].areas;
    if (std::adjacent_find(areas.begin(), areas.end(), std::not_equal_to<>()) != areas.end()) {
      return refuse_records("the blocks of backup " + visible(backup) + " hold different records")
          .because(Cause::kDisagreeing)
          .concerning(f.path);
    }
    if (f.areas == areas) continue;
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
