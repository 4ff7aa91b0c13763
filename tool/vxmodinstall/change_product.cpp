#include "vxmodinstall/change_product.h"

#include <string>
#include <vector>

#include "engine/record_format.h"
#include "vxmodinstall/exit_codes.h"
#include "vxmodinstall/plan.h"
#include "vxmodinstall/show_product.h"

namespace {

// The merge's view of the command line.
Options merge_options(const ModOptions& m) {
  Options o;
  o.port = m.port;
  o.accctl = m.accctl;
  vxc_strcpy(o.inst_name, int{sizeof o.inst_name}, m.inst_name, nullptr);
  vxc_strcpy(o.admin_name, int{sizeof o.admin_name}, m.admin_name, nullptr);
  vxc_strcpy(o.inst_home, int{sizeof o.inst_home}, m.inst_home, nullptr);
  vxc_strcpy(o.daemon_home, int{sizeof o.daemon_home}, m.daemon_home, nullptr);
  return o;
}

// True when every block of file already holds record (its whole bytes at
// the start of the area).
bool holds_everywhere(const ProductFile& file, const std::string& record) {
  for (const std::string& area : file.areas)
    if (area.size() < record.size() || area.compare(0, record.size(), record) != 0) return false;
  return true;
}

// The one record of every installed block of the product.
Status current_record(const ModOptions& options, const Plan& plan,
                      const std::vector<FileRecords>& records, const ParsedRecord** current) {
  *current = nullptr;
  std::vector<std::string> differing;  // "FILE: RECORD" of each file that differs
  for (size_t i = 0; i < plan.files.size(); ++i) {
    if (records[i].installed == 0) continue;
    const ParsedRecord* own = records[i].common();
    if (own != nullptr && *current == nullptr) *current = own;
    if (own == nullptr || own->record != (*current)->record) {
      differing.push_back(visible(plan.files[i].path) + ": " +
                          (own == nullptr ? std::string("its blocks hold different records")
                                          : describe_record(own->info)));
    }
  }
  if (*current == nullptr && differing.empty()) {
    return refuse_records("no file of " + product_name(options) +
                          " holds a record yet; use -install or -ensure")
        .because(Cause::kNoRecord);
  }
  if (!differing.empty()) {
    Status refused = Status::failure_with(
        kExitRecordsRefuse, 0, "the files of %s hold different records; nothing was written",
        product_name(options).c_str());
    // The file whose record the others are compared with comes first.
    for (size_t i = 0; i < plan.files.size() && *current != nullptr; ++i) {
      if (records[i].common() == *current) {
        refused = refused.with_line("%s: %s", visible(plan.files[i].path).c_str(),
                                    describe_record((*current)->info).c_str());
        break;
      }
    }
    for (const std::string& line : differing) refused = refused.with_line("%s", line.c_str());
    return refused.because(Cause::kDisagreeing);
  }
  return Status();
}

// The record that install's options give (the texts point into o).
InstanceInfo given_record(const ModOptions& o) {
  InstanceInfo given{};
  given.instance_name = o.inst_name;
  given.daemon_port = o.port;
  given.admin_name = o.admin_name;
  given.instance_home = o.inst_home;
  given.daemon_home = o.daemon_home;
  given.access_ctl = o.accctl;
  return given;
}

std::string joined_install_fields(const ModOptions& o) {
  return join_record(given_record(o));
}

}  // namespace

namespace {

Status install_into(const ModOptions& options, Plan* plan, RunOutput* out) {
  {
    const InstanceInfo given = given_record(options);
    std::vector<std::string> fields;
    for (const FieldSpec& field : kRecordFieldSpecs) fields.push_back(stored_text(given, field));
    std::vector<const char*> strings;
    for (const std::string& field : fields) strings.push_back(field.c_str());
    strings.push_back(nullptr);
    const Status checked = check_install_strings(options.products.front().c_str(), strings.data());
    if (!checked.ok()) return checked.with_exit_status(kExitRefused);
  }
  vxc::UniqueFd turn;
  VXP_TRY(begin_writing_mode(options, &turn, plan, out));
  const std::string record = joined_install_fields(options);
  plan->record = parsed_from(record);
  for (const ProductFile& f : plan->files) {
    plan->records.push_back(classify_file(f));
    const FileRecords& r = plan->records.back();
    for (size_t b = 0; b < r.states.size(); ++b) {
      if (r.states[b] == BlockState::kPristine) continue;
      if (r.records[b] && r.records[b]->record == record) continue;
      return refuse_records(visible(f.path) + " holds another record at " +
                            std::to_string(f.offsets[b]) + "; -ensure writes it over")
          .because(Cause::kOtherRecord)
          .concerning(f.path);
    }
    if (r.pristine > 0) plan->writes.push_back({&f, ChangeMode::kInstall, record, {}, {}});
  }
  if (plan->writes.empty()) {
    out->report = nothing_to_change(options, *plan);
    return Status();
  }
  return carry_out(options, plan, out);
}

Status modify_into(const ModOptions& options, Plan* plan, RunOutput* out) {
  vxc::UniqueFd turn;
  VXP_TRY(begin_writing_mode(options, &turn, plan, out));
  VXP_TRY(classify_all(plan));
  const ParsedRecord* current = nullptr;
  VXP_TRY(current_record(options, *plan, plan->records, &current));
  const std::string merged = merge_record(merge_options(options), current->info);
  plan->record = parsed_from(merged);
  for (size_t i = 0; i < plan->files.size(); ++i) {
    const ProductFile& f = plan->files[i];
    if (holds_everywhere(f, merged)) continue;
    plan->writes.push_back(
        {&f,
         plan->records[i].installed > 0 ? ChangeMode::kModify : ChangeMode::kInstall,
         merged,
         {},
         {}});
  }
  if (plan->writes.empty()) {
    out->report = nothing_to_change(options, *plan);
    return Status();
  }
  plan->probe_ports.insert(current->info.daemon_port);
  return carry_out(options, plan, out);
}

// Every block of every file ends holding the given record, whatever it
// holds now: pristine blocks installed, other records modified (their
// daemons asked), blocks that hold it already untouched.
Status ensure_into(const ModOptions& options, Plan* plan, RunOutput* out) {
  vxc::UniqueFd turn;
  VXP_TRY(begin_writing_mode(options, &turn, plan, out));
  VXP_TRY(classify_all(plan));
  const std::string record = joined_install_fields(options);
  plan->record = parsed_from(record);
  for (size_t i = 0; i < plan->files.size(); ++i) {
    const ProductFile& f = plan->files[i];
    const FileRecords& r = plan->records[i];
    if (r.disagrees() && !options.force) {
      return refuse_records("the blocks of " + visible(f.path) +
                            " hold different records; -force writes the record into "
                            "every block")
          .because(Cause::kDisagreeing)
          .concerning(f.path);
    }
    if (holds_everywhere(f, record)) continue;
    for (const auto& rec : r.records)
      if (rec && rec->record != record) plan->probe_ports.insert(rec->info.daemon_port);
    plan->writes.push_back(
        {&f, r.installed > 0 ? ChangeMode::kModify : ChangeMode::kInstall, record, {}, {}});
  }
  if (plan->writes.empty()) {
    out->report = nothing_to_change(options, *plan);
    return Status();
  }
  return carry_out(options, plan, out);
}

// Runs a writing mode and describes its outcome for the report object.
Status described(const ModOptions& options, RunOutput* out,
                 Status (*mode)(const ModOptions&, Plan*, RunOutput*)) {
  Plan plan;
  const Status status = mode(options, &plan, out);
  describe_plan(options, plan, status, out);
  return status;
}

}  // namespace

Status install_product(const ModOptions& options, RunOutput* out) {
  return described(options, out, install_into);
}

Status modify_product(const ModOptions& options, RunOutput* out) {
  return described(options, out, modify_into);
}

Status ensure_product(const ModOptions& options, RunOutput* out) {
  return described(options, out, ensure_into);
}
