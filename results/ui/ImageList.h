// ImageList1: the small images of the result rows. Every row that gets an
// icon adds one image at the end; images are never removed, so indexes keep
// growing over the whole run, also across a cleared list. Identical images
// share their pixels: the list holds a table of distinct images and, per
// image, a 2-byte index into that table.
#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QSize>
#include <array>
#include <cstdint>
#include <vector>

namespace results {

class ImageList : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor BkColor READ BkColor WRITE SetBkColor)

 public:
  explicit ImageList(QObject* parent = nullptr);

  static constexpr QSize kImageSize{16, 16};

  // Adds a copy of icon as a new image and gives its index; -1 (nothing
  // added) for a null icon or when the table of distinct images is full.
  int Add(const QIcon& icon);
  // The number of images.
  int Count() const { return static_cast<int>(images_.size()); }
  // The image at index; a null icon outside 0..Count()-1.
  QIcon Icon(int index) const;
  // The number of distinct images behind the Count() images.
  int DistinctCount() const { return static_cast<int>(distinct_.size()); }

  QColor BkColor() const { return bkColor_; }
  void SetBkColor(const QColor& c) { bkColor_ = c; }

  std::size_t MemoryBytes() const;

 private:
  std::vector<QIcon> distinct_;
  QHash<qint64, std::uint16_t> slotOf_;  // cache key of an added icon -> its slot
  // Before slotOf_: the slots of recent cache keys, at a place given by the
  // key (0: none; a null icon has key 0 and is never added).
  struct Recent {
    qint64 key = 0;
    std::uint16_t slot = 0;
  };
  std::array<Recent, 64> recent_{};
  std::vector<std::uint16_t> images_;
  QColor bkColor_{255, 251, 240};
};

}  // namespace results
