// Fixtures of vxmodinstall's tests: product trees built in code in a
// temporary directory, and a runner for the real binary.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_test_util.h"

namespace mitest {

using tooltest::block_text;
using tooltest::exists;
using tooltest::read_file;
using tooltest::RunResult;
using tooltest::TempDir;
using tooltest::write_file;

inline const std::vector<std::string> kFields = {
    "inst1", "7001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"};

inline std::string record_of(const std::vector<std::string>& f) {
  return tooltest::record_of(f);
}

/// kFields with field i replaced by value.
inline std::vector<std::string> fields_with(size_t i, const std::string& value) {
  std::vector<std::string> f = kFields;
  f[i] = value;
  return f;
}

/// A product file: filler bytes, then one block per entry of recs (an
/// empty entry leaves the block pristine), each followed by a gap.
inline std::string product_bytes(const std::vector<std::string>& recs, size_t head = 3000) {
  std::string bytes;
  for (size_t i = 0; i < head; ++i) bytes += static_cast<char>((i * 131 + 7) % 251);
  for (const std::string& r : recs) {
    std::string block = block_text();
    block.replace(0, r.size(), r);
    bytes += block;
    bytes += std::string(500, '\x01');
  }
  return bytes;
}

/// Where each block of product_bytes(recs, head) starts.
inline std::vector<long long> product_offsets(size_t blocks, size_t head = 3000) {
  std::vector<long long> out;
  for (size_t i = 0; i < blocks; ++i)
    out.push_back(static_cast<long long>(head + i * (block_text().size() + 500)));
  return out;
}

/// Makes every directory of path (relative to root).
inline std::string make_dirs(const TempDir& root, const std::string& path) {
  std::string at = root.path();
  size_t from = 0;
  while (from < path.size()) {
    const size_t slash = path.find('/', from);
    at += '/';
    at += path.substr(from, slash - from);
    ::mkdir(at.c_str(), 0755);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return at;
}

/// Writes bytes to root/path, making its directories.
inline std::string put(const TempDir& root, const std::string& path, const std::string& bytes) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) make_dirs(root, path.substr(0, slash));
  write_file(root / path, bytes);
  return root / path;
}

/// The pieces one after the other (GCC 12 warns wrongly about a literal
/// added to a string: -Wrestrict).
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  (out.append(pieces), ...);
  return out;
}

inline RunResult run(const std::vector<std::string>& args) {
  tooltest::Spawned s(args, -1, VXMODINSTALL_BIN);
  return s.wait();
}

}  // namespace mitest
