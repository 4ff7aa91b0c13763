// What the blocks of a product hold: each block's state and record, and
// the one record of the product when every block holds the same.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vxmodinstall/product_walk.h"
#include "vxc.h"

/// What a block's record area holds.
enum class BlockState {
  kInstalled,  // a record that parses and reads back as itself
  kPristine,   // the marker text still
  kMalformed,  // anything else (or an area before the file's start)
};

/// A record as bytes and parsed; info points into area.
struct ParsedRecord {
  ParsedRecord() = default;
  ParsedRecord(const ParsedRecord& other) { *this = other; }
  ParsedRecord& operator=(const ParsedRecord& other);

  std::string area;    // kRecordAreaSize bytes
  std::string record;  // the record's bytes: up to the sixth field's NUL
  InstanceInfo info{};
};

/// The state of the area (kRecordAreaSize bytes, or empty), and its record
/// when installed.
BlockState classify_area(std::string_view area, std::optional<ParsedRecord>* record);

/// The blocks of one file, classified.
struct FileRecords {
  std::vector<BlockState> states;
  std::vector<std::shared_ptr<const ParsedRecord>> records;  // installed blocks only
  int installed = 0, pristine = 0, malformed = 0;

  /// The record of every installed block when they agree, or null (none
  /// installed, or two that differ).
  const ParsedRecord* common() const;
  bool disagrees() const;
};

/// What classify_file() found for each record area it met, by the area's
/// shared bytes (RecordAreas::shared()): the areas of a walk that are
/// equal are classified once and their record is one object. It holds
/// the areas' bytes.
class AreaClasses {
 public:
  struct Class {
    RecordAreas::Shared area;
    BlockState state = BlockState::kMalformed;
    std::shared_ptr<const ParsedRecord> record;
  };
  const Class& of(const RecordAreas::Shared& area);

 private:
  std::map<const std::string*, Class> classes_;
};

/// The blocks of file; with classes, equal areas share their record.
FileRecords classify_file(const ProductFile& file, AreaClasses* classes = nullptr);
