// -show: what every block of every file of the product holds, as text or
// as one JSON object; never writes.
#pragma once

#include <string>
#include <vector>

#include "vxmodinstall/command_line.h"
#include "vxmodinstall/json_writer.h"
#include "vxmodinstall/product_record.h"
#include "vxmodinstall/product_walk.h"
#include "vxmodinstall/run_report.h"
#include "engine/status.h"

/// The files of the product (walk_product()), or exit 6 with "no file of
/// P carries a placeholder block" when none does.
Status find_product_files(const ModOptions& options, std::vector<ProductFile>* files);

/// "P" of the messages: the operands as given, separated by spaces.
std::string product_name(const ModOptions& options);

/// Writes R of a record: {"instance": ..., "port": ..., "accctl": ...}.
void write_json_record(JsonWriter* json, const InstanceInfo& info);
/// The JSON text of info as write_json_record() writes it, or null for none.
std::string json_record_or_null(const InstanceInfo* info);

/// A record on one line: instance 'x', port 7001, admin 'y', ...
std::string describe_record(const InstanceInfo& info);

/// The blocks of file as show reports them: [{"offset", "state", "record"}].
void write_json_blocks(JsonWriter* json, const ProductFile& file, const FileRecords& records);

/// Show mode: the report in *out; exit 0 when every block of every file
/// holds one and the same record and no journal is pending, 4 otherwise
/// (the report still made), 3 or 6 when the product cannot be read.
Status show_product(const ModOptions& options, RunOutput* out);
