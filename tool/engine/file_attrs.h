// What a product file carries besides its bytes: mode (set-id bits
// included), owner, group and extended attributes (file capabilities and
// ACLs are extended attributes too). A write can make the kernel drop some
// of them (the capability always, set-id bits for a writer without
// CAP_FSETID); they are read before the write and put back after it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

inline constexpr char kCapabilityAttr[] = "security.capability";
inline constexpr char kAccessAclAttr[] = "system.posix_acl_access";

/// The attributes of one file as read from a descriptor.
struct FileAttrs {
  mode_t mode = 0;  // permission and set-id bits (07777)
  uid_t owner = 0;
  gid_t group = 0;
  std::vector<std::pair<std::string, std::string>> xattrs;  // name, value

  /// The value of the named attribute, or null.
  const std::string* find(const std::string& name) const;
};

/// Reads the attributes of the open file fd (any descriptor that fstat
/// takes; the extended attributes need one opened for reading or writing).
/// A file system without extended attributes gives none. False with
/// *err on a failure.
bool capture_attrs(int fd, FileAttrs* out, int* err);

/// What put_back_attrs() found dropped: a readable list ("set-user-ID bit,
/// security.capability") of what it put back, and of what it could not put
/// back with the reason of the first failure.
struct AttrRepair {
  std::string restored;
  std::string lost;
  int err = 0;  // of the first failure; 0 when nothing was lost
  bool ok() const { return lost.empty(); }
};

/// Compares what fd carries now with before and puts back what differs:
/// owner and group first (a change of owner drops set-id bits and the
/// capability), then the mode bits, then every extended attribute that is
/// missing or changed.
AttrRepair put_back_attrs(int fd, const FileAttrs& before);

/// The attributes a backup of a file with attrs carries: its user.*
/// attributes, and its ACL with the owner, group (or mask) and other
/// entries cut down to the backup's own mode, so that the named entries
/// are kept but grant nothing while the backup is mode 0400. Set on the
/// open backup fd; false with *err on a failure. A file system without
/// extended attributes, or without ACLs, is no failure.
bool copy_attrs_to_backup(int fd, const FileAttrs& attrs, mode_t backup_mode, int* err);

/// True when cap (CAP_SETFCAP, CAP_FOWNER, ...) is in the process's
/// effective set.
bool has_capability(int cap);
