#include "search/KeptHandles.h"

#include <cerrno>

#include "base/SystemCalls.h"

namespace search {

const ReadAhead::HandlePtr& KeptHandles::Shared(std::size_t depth) {
  Slot& s = slots_[depth];
  if (!s.shared) s.shared = std::make_shared<ReadAhead::Handle>(s.fd);
  return s.shared;
}

void KeptHandles::Push(int fd, ReadAhead::HandlePtr shared) {
  Slot& s = slots_.emplace_back();
  s.fd = fd;
  s.shared = std::move(shared);
  ++open_;
  KeepWithinLimit(slots_.size() - 1);
}

void KeptHandles::Pop() {
  Slot& top = slots_.back();
  if (slots_.size() >= 2 && top.fd >= 0) {
    // Back in a folder that gave up its handle: take it again through the
    // child's "..", if that is still the same folder.
    const std::size_t up = slots_.size() - 2;
    if (slots_[up].fd < 0) {
      const int fd = Open(top.fd, "..", slots_.size() - 1);
      if (fd >= 0) Adopt(up, fd);
    }
  }
  Close(slots_.back());
  slots_.pop_back();
  if (evictFrom_ > slots_.size()) evictFrom_ = slots_.empty() ? 1 : slots_.size();
}

void KeptHandles::Clear() {
  for (Slot& s : slots_) Close(s);
  slots_.clear();
  evictFrom_ = 1;
}

int KeptHandles::OpenChild(std::size_t parent, const char* name) {
  return Open(slots_[parent].fd, name, parent);
}

int KeptHandles::Open(int dirFd, const char* name, std::size_t protect) {
  for (;;) {
    const int fd = fsys::OpenSubFolder(fsys::Sys(), dirFd, name);
    if (fd >= 0) return fd;
    // Out of handles (the process may hold many elsewhere): give up a kept
    // one and try again.
    if ((errno != EMFILE && errno != ENFILE) || !EvictOne(protect)) return -1;
  }
}

bool KeptHandles::Adopt(std::size_t depth, int fd) {
  Slot& s = slots_[depth];
  if (s.identity.known && !fsys::IdentifyHandle(fsys::Sys(), fd).Same(s.identity)) {
    fsys::Sys().close(fd);
    return false;
  }
  s.fd = fd;
  ++open_;
  if (depth < evictFrom_) evictFrom_ = depth;
  return true;
}

void KeptHandles::Close(Slot& s) {
  if (s.fd < 0) return;
  if (s.shared) {
    // Closed by whoever holds it last; readers take it off this thread.
    if (readAhead_) {
      readAhead_->Recycle(std::move(s.shared));
    } else {
      s.shared.reset();
    }
  } else {
    fsys::Sys().close(s.fd);
  }
  s.fd = -1;
  --open_;
}

void KeptHandles::KeepWithinLimit(std::size_t protect) {
  while (open_ > kMaxHandles && EvictOne(protect)) {
  }
}

bool KeptHandles::EvictOne(std::size_t protect) {
  // The shallowest folder (the start folder excepted) is the one needed
  // last. It notes what it is, so that opening it again can tell whether it
  // is still the same folder.
  if (evictFrom_ < 1) evictFrom_ = 1;
  for (std::size_t i = evictFrom_; i < protect && i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.fd >= 0) {
      s.identity = fsys::IdentifyHandle(fsys::Sys(), s.fd);
      Close(s);
      evictFrom_ = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace search
