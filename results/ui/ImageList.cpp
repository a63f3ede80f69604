/*
 * Maps each added image to a 16-bit slot in a table of distinct icons, looking first in a small
 * direct-mapped cache and then in the hash; reading goes back from index to slot to icon.
 */
#include "results/ui/ImageList.h"

#include <limits>

namespace results {

ImageList::ImageList(QObject* parent) : QObject(parent) {}

int ImageList::Add(const QIcon& icon) {
  // Every listed row adds one image, mostly of a handful of icons.
  const qint64 key = icon.cacheKey();
  // The shift leaves the top 6 bits of the product, 0 to 63, one for each place in recent_; a
  // colliding key just overwrites the place.
  Recent& recent = recent_[(static_cast<quint64>(key) * 0x9E3779B97F4A7C15ull) >> 58];
  std::uint16_t slot;
  if (key != 0 && recent.key == key) {
    slot = recent.slot;
  } else {
    if (icon.isNull()) return -1;
    const auto it = slotOf_.constFind(key);
    if (it != slotOf_.constEnd()) {
      slot = it.value();
    } else {
      // The last slot given is 65535; with 65536 icons held, the next would wrap to 0.
      if (distinct_.size() > std::numeric_limits<std::uint16_t>::max()) return -1;
      slot = static_cast<std::uint16_t>(distinct_.size());
      distinct_.push_back(icon);
      slotOf_.insert(key, slot);
    }
    recent = {key, slot};
  }
  images_.push_back(slot);
  return static_cast<int>(images_.size() - 1);
}

QIcon ImageList::Icon(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= images_.size()) return {};
  return distinct_[images_[static_cast<std::size_t>(index)]];
}

std::size_t ImageList::MemoryBytes() const {
  return images_.capacity() * sizeof(std::uint16_t) + distinct_.capacity() * sizeof(QIcon);
}

}  // namespace results
