/*
 * Tallies reads that waited for the device and flips the mode when a tally reaches its threshold.
 */
#include "search/ReadMode.h"

namespace search {

ReadMode::ReadMode(bool byType, ReadRules rules)
    : rules_(rules), byType_(byType), mode_(byType ? Reading::kShare : Reading::kLocal) {}

bool ReadMode::Observe(const ReadSample& sample) {
  if (fixed()) return false;
  const bool waited = WaitedForDevice(sample);
  if (mode() == Reading::kLocal) {
    // Reads that did not wait leave the tally alone, so the waiting ones need not be consecutive.
    if (!waited || ++waited_ < rules_.engageAfter) return false;
    mode_.store(Reading::kShare, std::memory_order_relaxed);
  } else {
    ++seen_;
    if (waited) ++waited_;
    if (seen_ < rules_.review) return false;
    const bool keep = waited_ >= rules_.keepAtLeast;
    seen_ = waited_ = 0;
    if (keep) return false;
    mode_.store(Reading::kLocal, std::memory_order_relaxed);
  }
  seen_ = waited_ = 0;
  // Starting from kLocal, the default four changes end in kLocal, which then stays.
  ++changes_;
  return true;
}

}  // namespace search
