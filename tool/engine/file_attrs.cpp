#include "engine/file_attrs.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A file system without extended attributes (or this namespace of them).
bool is_xattr_unsupported(int err) {
  return err == ENOTSUP || err == ENOSYS;
}

bool list_names(int fd, std::vector<std::string>* names, int* err) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (is_xattr_unsupported(errno)) return true;
      *err = errno;
      return false;
    }
    std::string list(static_cast<size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // a name was added meanwhile
    if (got < 0) {
      *err = errno;
      return false;
    }
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      const size_t end = list.find('\0', at);
      if (end == std::string::npos) break;
      if (end > at) names->emplace_back(list, at, end - at);
      at = end + 1;
    }
    return true;
  }
  *err = ERANGE;
  return false;
}

// The value of name on fd: 1 and the value, 0 when it is gone, -1 on an
// error (*err).
int read_value(int fd, const std::string& name, std::string* value, int* err) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || is_xattr_unsupported(errno)) return 0;
      *err = errno;
      return -1;
    }
    value->assign(static_cast<size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) {
      if (errno == ENODATA) return 0;
      *err = errno;
      return -1;
    }
    value->resize(static_cast<size_t>(got));
    return 1;
  }
  *err = ERANGE;
  return -1;
}

void add_item(std::string* list, const std::string& item) {
  if (!list->empty()) *list += ", ";
  *list += item;
}

// What differs between the mode bits before and now, in words.
std::string mode_change(mode_t before, mode_t now) {
  const mode_t gone = before & ~now;
  if ((now & ~before) == 0 && gone != 0 && (gone & ~(S_ISUID | S_ISGID)) == 0) {
    std::string words;
    if (gone & S_ISUID) add_item(&words, "set-user-ID bit");
    if (gone & S_ISGID) add_item(&words, "set-group-ID bit");
    return words;
  }
  char text[32];
  std::snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(before));
  return text;
}

void note(AttrRepair* repair, bool done, const std::string& what, int err) {
  if (done) {
    add_item(&repair->restored, what);
    return;
  }
  add_item(&repair->lost, what);
  if (repair->err == 0) repair->err = err;
}

// ACL entries as the kernel stores them in system.posix_acl_access.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kAclUserObj = 0x01;
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroupObj = 0x04;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclOther = 0x20;
constexpr size_t kAclHeader = 4;
constexpr size_t kAclEntry = 8;  // tag (16 bits), perm (16 bits), id (32 bits)

uint16_t get16(const std::string& s, size_t at) {
  uint16_t v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}

void put16(std::string* s, size_t at, uint16_t v) {
  std::memcpy(s->data() + at, &v, sizeof v);
}

// acl with the owner, mask and other entries set to mode's bits (the
// group entry too where there is no mask); empty when acl is malformed or
// has no named entry (then the mode says all of it).
std::string acl_for_mode(const std::string& acl, mode_t mode) {
  if (acl.size() < kAclHeader || (acl.size() - kAclHeader) % kAclEntry != 0) return std::string();
  uint32_t version;
  std::memcpy(&version, acl.data(), sizeof version);
  if (version != kAclVersion) return std::string();
  std::string out = acl;
  bool named = false;
  bool has_mask = false;
  for (size_t at = kAclHeader; at < acl.size(); at += kAclEntry) {
    const uint16_t tag = get16(acl, at);
    named = named || tag == kAclUser || tag == kAclGroup;
    has_mask = has_mask || tag == kAclMask;
  }
  if (!named) return std::string();
  for (size_t at = kAclHeader; at < acl.size(); at += kAclEntry) {
    const uint16_t tag = get16(acl, at);
    if (tag == kAclUserObj) put16(&out, at + 2, static_cast<uint16_t>((mode >> 6) & 7));
    if (tag == kAclMask || (tag == kAclGroupObj && !has_mask)) {
      put16(&out, at + 2, static_cast<uint16_t>((mode >> 3) & 7));
    }
    if (tag == kAclOther) put16(&out, at + 2, static_cast<uint16_t>(mode & 7));
  }
  return out;
}

}  // namespace

const std::string* FileAttrs::find(const std::string& name) const {
  for (const auto& [key, value] : xattrs)
    if (key == name) return &value;
  return nullptr;
}

bool capture_attrs(int fd, FileAttrs* out, int* err) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *err = errno;
    return false;
  }
  out->mode = st.st_mode & 07777;
  out->owner = st.st_uid;
  out->group = st.st_gid;
  out->xattrs.clear();
  std::vector<std::string> names;
  if (!list_names(fd, &names, err)) return false;
  for (const std::string& name : names) {
    std::string value;
    const int got = read_value(fd, name, &value, err);
    if (got < 0) return false;
    if (got > 0) out->xattrs.emplace_back(name, std::move(value));
  }
  return true;
}

AttrRepair put_back_attrs(int fd, const FileAttrs& before) {
  AttrRepair repair;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    repair.err = errno;
    repair.lost = "attributes (they cannot be read)";
    return repair;
  }
  if (st.st_uid != before.owner || st.st_gid != before.group) {
    const bool done = ::fchown(fd, before.owner, before.group) == 0;
    note(&repair, done, "owner and group", errno);
    if (done && ::fstat(fd, &st) != 0) st.st_mode = 0;
  }
  if ((st.st_mode & 07777) != before.mode) {
    const std::string what = mode_change(before.mode, st.st_mode & 07777);
    const bool done = ::fchmod(fd, before.mode) == 0;
    note(&repair, done, what, errno);
  }
  for (const auto& [name, value] : before.xattrs) {
    std::string now;
    int err = 0;
    const int got = read_value(fd, name, &now, &err);
    if (got > 0 && now == value) continue;
    // A value that cannot be read is set again all the same.
    const bool done = ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0;
    note(&repair, done, name, errno);
  }
  return repair;
}

bool copy_attrs_to_backup(int fd, const FileAttrs& attrs, mode_t backup_mode, int* err) {
  for (const auto& [name, value] : attrs.xattrs) {
    std::string put;
    if (name.rfind("user.", 0) == 0) {
      put = value;
    } else if (name == kAccessAclAttr) {
      put = acl_for_mode(value, backup_mode);
      if (put.empty()) continue;
    } else {
      continue;
    }
    if (::fsetxattr(fd, name.c_str(), put.data(), put.size(), 0) != 0) {
      // The backup's file system may take no such attributes; the file's
      // bytes are what the backup is for.
      if (is_xattr_unsupported(errno)) continue;
      *err = errno;
      return false;
    }
  }
  return true;
}

bool has_capability(int cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(cap)].effective & CAP_TO_MASK(cap)) != 0;
}
