/*
 * Replaces and copies the criteria under one mutex, so a reader gets one whole set of values.
 */
#include "search/Criteria.h"

namespace search {

void CriteriaStore::Set(Criteria criteria) {
  std::lock_guard<std::mutex> lock(mutex_);
  criteria_ = std::move(criteria);
  version_.fetch_add(1, std::memory_order_release);
}

Criteria CriteriaStore::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return criteria_;
}

bool CriteriaStore::Copy(Criteria& into, std::uint64_t& seen) const {
  std::lock_guard<std::mutex> lock(mutex_);
  into = criteria_;
  // Relaxed is enough, since version_ changes only under mutex_: seen matches the values just
  // copied.
  seen = version_.load(std::memory_order_relaxed);
  return true;
}

}  // namespace search
