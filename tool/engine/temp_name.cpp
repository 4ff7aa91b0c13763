#include "engine/temp_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

TempName::TempName(TempName&& other) noexcept
    : dir_(other.dir_),
      name_(std::move(other.name_)),
      pending_(std::exchange(other.pending_, 0)),
      fd_(std::move(other.fd_)) {
  other.name_.clear();
}

TempName& TempName::operator=(TempName&& other) noexcept {
  if (this != &other) {
    remove();
    dir_ = other.dir_;
    name_ = std::move(other.name_);
    other.name_.clear();
    pending_ = std::exchange(other.pending_, 0);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TempName::~TempName() {
  remove();
}

void TempName::forget() {
  forget_on_signal(pending_);
  pending_ = 0;
  name_.clear();
}

bool TempName::create(int dir, const std::string& name, mode_t mode) {
  remove();
  fd_.reset();
  dir_ = dir;
  SignalBlock held;
  fd_.reset(
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd_.get() < 0) return false;
  name_ = name;
  pending_ = remove_on_signal_at(dir, name_.c_str());
  return true;
}

bool TempName::create_unnamed(int dir, mode_t mode) {
  remove();
  fd_.reset();
  dir_ = dir;
  fd_.reset(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  return fd_.get() >= 0;
}

void TempName::adopt(const std::string& name) {
  SignalBlock held;
  forget();
  name_ = name;
  pending_ = remove_on_signal_at(dir_, name_.c_str());
}

bool TempName::rename_to(const std::string& target, unsigned flags) {
  SignalBlock held;
  const int renamed = flags == 0 ? ::renameat(dir_, name_.c_str(), dir_, target.c_str())
                                 : ::renameat2(dir_, name_.c_str(), dir_, target.c_str(), flags);
  if (renamed != 0) return false;
  forget();
  return true;
}

void TempName::keep() {
  SignalBlock held;
  forget();
}

void TempName::remove() {
  if (name_.empty()) return;
  SignalBlock held;
  const int saved = errno;  // a caller's failure stays what it was
  ::unlinkat(dir_, name_.c_str(), 0);
  errno = saved;
  forget();
}

int TempName::close() {
  if (fd_.get() < 0) return 0;
  return ::close(fd_.release()) == 0 ? 0 : errno;
}
