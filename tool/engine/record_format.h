// The instance record as bytes: its six fields and their limits, joining
// fields into a record, splitting a record area into its raw texts, parsing
// it, merging given options into it, and the rule that a record must read
// back as itself. Used by show and by both writing modes; no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/options.h"
#include "engine/search.h"
#include "engine/status.h"
#include "vxc.h"

inline constexpr int kRecordFields = 6;

/// How a field's text is written.
enum class FieldKind {
  kText,    // any text without NUL, at most FieldSpec::longest characters
  kPort,    // a decimal number from 0 to 65535 as "%d" writes it
  kSwitch,  // "Y" or "N"
};

/// One field of the record, in record order: how each piece of the tool
/// names, checks, stores and shows it.
struct FieldSpec {
  const char* name;   // as messages name it ("instance name")
  const char* label;  // vxpatchinst's show report, padded ("instance name  ")
  const char* key;    // vxmodinstall's report lines and JSON members ("insthome")
  size_t longest;     // the longest text the reader takes (kText only)
  FieldKind kind;
  const char* InstanceInfo::*text;  // kText: the parsed field
  int InstanceInfo::*number;        // kPort, kSwitch: the parsed field
};

/// The six fields: instance name, daemon port, admin name, instance home,
/// daemon home, access control.
extern const FieldSpec kRecordFieldSpecs[kRecordFields];

/// The field of info as the record stores it: the text, the port as "%d",
/// access control "Y" (any value but 0) or "N".
std::string stored_text(const InstanceInfo& info, const FieldSpec& field);
/// The field of info as reports show it: a text made visible in single
/// quotes, the port as a number, access control "on" or "off".
std::string shown_value(const InstanceInfo& info, const FieldSpec& field);
/// True when a and b hold the same value in the field (access control:
/// both on or both off).
bool same_field(const InstanceInfo& a, const InstanceInfo& b, const FieldSpec& field);

/// The texts of the null-ended list back to back, each followed by one NUL.
std::string construct_replacement_str(const char* const* strings);

/// The highest port number; a record's port runs from 0 to it.
inline constexpr int kPortMax = 65535;

/// True for a port number that a record may hold: 0 to kPortMax.
constexpr bool is_port_number(long long port) {
  return port >= 0 && port <= kPortMax;
}

/// True when text is a port written as plain decimal from 0 to kPortMax, as
/// "%d" writes it: no sign, no leading zero, no base prefix, nothing after.
/// The one rule for a record's port field and a port on a command line.
bool is_port_text(std::string_view text);

/// The port as the record stores it ("%d").
std::string port_text(int port);

/// The six fields of info joined as a writer lays them out (port as "%d",
/// access control "Y" when access_ctl is not 0, else "N").
std::string join_record(const InstanceInfo& info);

/// Splits area into the six raw texts, each ending at its NUL; a text that
/// does not end inside area runs to its end, and the fields after it are
/// empty. The views point into area.
void split_raw_fields(std::string_view area, std::string_view fields[kRecordFields]);

/// The record's bytes: area up to the sixth field's NUL (all of area when
/// fewer than six NULs are in it).
std::string_view record_bytes(std::string_view area);

/// True when the record area still holds the block's marker text.
bool is_pristine(std::string_view area);

/// The first of areas that is installed (not pristine), or 0 when all are
/// pristine. areas must not be empty.
size_t first_installed(const std::vector<std::string>& areas);

/// A record area and the record parsed from it as stored (no environment
/// overrides). info points into area, so the value is neither copied nor
/// moved; hold it by pointer to pass it on.
struct CurrentRecord {
  CurrentRecord() = default;
  CurrentRecord(const CurrentRecord&) = delete;
  CurrentRecord& operator=(const CurrentRecord&) = delete;

  char area[kRecordAreaSize];
  InstanceInfo info{};
};

/// Copies area (kRecordAreaSize bytes) into *record and parses it as
/// stored; fails with "cannot extract patched info from %s" when it
/// does not parse.
Status parse_record(const char* file, std::string_view area, CurrentRecord* record);

/// True when the parsed record, joined again by join_record(), gives the
/// area's bytes up to the sixth NUL and its port is plain decimal from 0 to
/// 65535 (no sign): the record says what it holds, so a rewrite keeps
/// every field that is not changed, and its daemon can be asked.
bool reads_back_faithfully(const CurrentRecord& record);
/// The same for a record area of kRecordAreaSize bytes (parsed here).
bool reads_back_faithfully(const char* area);

/// Checks install's strings before anything is opened: at least six, and
/// the first six a record that reads back as them (each text within its
/// limit, the port as is_port_text() says, access control "Y" or "N"), all
/// of them within the record area of file. The message names the first
/// defect.
Status check_install_strings(const char* file, const char* const* strings);

/// The record that modify writes: the fields that options gives, the
/// others as current holds them (access control as "Y" only when it was
/// on). options' text fields fit their limits by construction.
std::string merge_record(const Options& options, const InstanceInfo& current);
