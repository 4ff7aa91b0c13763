#include "vxmodinstall/show_product.h"

#include "engine/record_format.h"
#include "vxmodinstall/exit_codes.h"
#include "vxmodinstall/journal.h"
#include "vxmodinstall/state_location.h"

namespace {

const char* state_name(BlockState state) {
  switch (state) {
    case BlockState::kInstalled:
      return "installed";
    case BlockState::kPristine:
      return "pristine";
    case BlockState::kMalformed:
      break;
  }
  return "malformed";
}

// record points into an element of records, so records must not grow or be replaced once
// summarise() has run, and a copy of this struct would still point into the source.
struct ShownProduct {
  std::vector<ProductFile> files;
  std::vector<FileRecords> records;
  std::vector<std::string> journals;
  const ParsedRecord* record = nullptr;  // the product's, when consistent
  int blocks = 0, pristine = 0, malformed = 0, distinct = 0;
};

// Counts distinct records over the whole product, by their bytes. Two files holding A, A and A, B
// give distinct 2 and leave record null.
void summarise(ShownProduct* p) {
  std::vector<const ParsedRecord*> seen;
  for (const FileRecords& r : p->records) {
    p->blocks += static_cast<int>(r.states.size());
    p->pristine += r.pristine;
    p->malformed += r.malformed;
    for (const auto& rec : r.records) {
      if (!rec) continue;
      bool known = false;
      for (const ParsedRecord* s : seen) known = known || s->record == rec->record;
      if (!known) seen.push_back(&*rec);
    }
  }
  p->distinct = static_cast<int>(seen.size());
  // One pristine or malformed block is enough to withhold the record, even when every installed
  // block agrees.
  if (p->distinct == 1 && p->pristine == 0 && p->malformed == 0) p->record = seen.front();
}

// The report; per_file false leaves out each file's line (-quiet on
// success).
std::string text_report(const ShownProduct& p, bool per_file) {
  std::string out;
  for (size_t i = 0; i < p.files.size() && per_file; ++i) {
    const FileRecords& r = p.records[i];
    const size_t n = r.states.size();
    out += visible(p.files[i].path);
    out += ": ";
    out += std::to_string(n);
    out += n == 1 ? " block" : " blocks";
    const std::pair<int, const char*> counts[] = {
        {r.installed, "installed"}, {r.pristine, "pristine"}, {r.malformed, "malformed"}};
    for (const auto& [count, name] : counts) {
      if (count == 0) continue;
      out += ", ";
      out += std::to_string(count);
      out += ' ';
      out += name;
    }
    if (const ParsedRecord* c = r.common()) {
      out += "; instance '";
      out += visible(c->info.instance_name);
      out += "', port ";
      out += std::to_string(c->info.daemon_port);
    } else if (r.disagrees()) {
      out += "; the installed blocks hold different records";
    }
    out += '\n';
  }
  out += std::to_string(p.files.size());
  out += p.files.size() == 1 ? " file, " : " files, ";
  out += std::to_string(p.blocks);
  out += p.blocks == 1 ? " block: " : " blocks: ";
  if (p.record != nullptr) {
    out += "one record: " + describe_record(p.record->info) + "\n";
  } else {
    out += "no single record (";
    out += std::to_string(p.distinct);
    out += " different records, ";
    out += std::to_string(p.pristine);
    out += " pristine, ";
    out += std::to_string(p.malformed);
    out += " malformed)\n";
  }
  for (const std::string& j : p.journals) {
    out += "journal pending: " + visible(j) + " (run vxmodinstall -recover)\n";
  }
  return out;
}

// show's members of the report object: "consistent", "record", "files".
void add_json_members(const ShownProduct& p, RunOutput* out) {
  // A pending journal may still put some files back: the product has no
  // record to report until it is recovered.
  const bool consistent = p.record != nullptr && p.journals.empty();
  out->add_member("consistent", consistent ? "true" : "false");
  out->add_member("record", json_record_or_null(consistent ? &p.record->info : nullptr));
  JsonWriter files;
  files.begin_array();
  for (size_t i = 0; i < p.files.size(); ++i) {
    files.begin_object();
    files.key("path");
    files.string(p.files[i].path);
    files.key("blocks");
    write_json_blocks(&files, p.files[i], p.records[i]);
    files.end_object();
  }
  files.end_array();
  out->add_member("files", files.text());
  if (!p.journals.empty()) out->journal = p.journals.front();
}

}  // namespace

std::string product_name(const ModOptions& options) {
  std::string name;
  for (const std::string& p : options.products) {
    if (!name.empty()) name += ' ';
    name += visible(p);
  }
  return name;
}

Status find_product_files(const ModOptions& options, std::vector<ProductFile>* files) {
  VXP_TRY(walk_product(options.products, files));
  if (files->empty()) {
    return Status::failure_with(kExitRecordsRefuse, 0, "no file of %s carries a placeholder block",
                                product_name(options).c_str())
        .because(Cause::kNotAProduct);
  }
  return Status();
}

void write_json_record(JsonWriter* json, const InstanceInfo& info) {
  json->begin_object();
  for (const FieldSpec& field : kRecordFieldSpecs) {
    json->key(field.key);
    switch (field.kind) {
      case FieldKind::kText:
        json->string(info.*field.text);
        break;
      case FieldKind::kPort:
        json->number(info.*field.number);
        break;
      case FieldKind::kSwitch:
        json->boolean(info.*field.number != 0);
        break;
    }
  }
  json->end_object();
}

std::string json_record_or_null(const InstanceInfo* info) {
  JsonWriter json;
  if (info != nullptr) {
    write_json_record(&json, *info);
  } else {
    json.null();
  }
  return json.text();
}

std::string describe_record(const InstanceInfo& info) {
  std::string out;
  for (const FieldSpec& field : kRecordFieldSpecs) {
    if (!out.empty()) out += ", ";
    out += field.key;
    out += ' ';
    out += shown_value(info, field);
  }
  return out;
}

void write_json_blocks(JsonWriter* json, const ProductFile& file, const FileRecords& records) {
  json->begin_array();
  for (size_t b = 0; b < records.states.size(); ++b) {
    json->begin_object();
    json->key("offset");
    json->number(file.offsets[b]);
    json->key("state");
    json->string(state_name(records.states[b]));
    json->key("record");
    if (const auto& rec = records.records[b]) {
      write_json_record(json, rec->info);
    } else {
      json->null();
    }
    json->end_object();
  }
  json->end_array();
}

Status show_product(const ModOptions& options, RunOutput* out) {
  ShownProduct p;
  p.journals = journals_of(options, out->output);
  if (!p.journals.empty()) out->journal = p.journals.front();
  VXP_TRY(find_product_files(options, &p.files));
  AreaClasses classes;
  for (const ProductFile& f : p.files) p.records.push_back(classify_file(f, &classes));
  summarise(&p);
  add_json_members(p, out);
  const bool success = p.journals.empty() && p.record != nullptr;
  out->report = text_report(p, !(options.quiet && success));
  if (!p.journals.empty()) {
    return Status::failure_with(kExitNotConsistent, 0,
                                "journal %s is pending; run vxmodinstall -recover",
                                visible(p.journals.front()).c_str())
        .because(Cause::kJournalPending);
  }
  if (p.record == nullptr) {
    const Cause cause = p.malformed > 0  ? Cause::kMalformed
                        : p.distinct > 1 ? Cause::kDisagreeing
                                         : Cause::kNoRecord;
    return Status::failure_with(kExitNotConsistent, 0, "%s holds no single record",
                                product_name(options).c_str())
        .because(cause);
  }
  return Status();
}
