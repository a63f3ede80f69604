// The search criteria as the window's controls hold them, and the store
// through which the search thread reads them.
//
// The window keeps one CriteriaStore up to date: every change of a criteria
// control writes the new values into it at once, on the UI thread. The search
// thread reads the store before every entry it examines; a read costs one
// atomic load while nothing has changed, and copies the values (under the
// store's lock) only when they have. So every entry is tested against the
// values in force when it is examined, without a round trip to the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace search {

// The two items of sComboBox1, in code page 936.
inline constexpr std::string_view kAtLeast = "\xD6\xC1\xC9\xD9";  // "至少"
inline constexpr std::string_view kAtMost = "\xD6\xC1\xB6\xE0";   // "至多"

// The values of the criteria controls. Texts are code page 936 bytes, exactly
// as the controls show them; conversions to numbers and dates are made by the
// filter when an entry reaches the test that needs them.
struct Criteria {
  bool showFolders = false;                           // sCheckBox2 "显示文件夹"
  bool includeHidden = false;                         // sCheckBox3 "包含隐藏文件"
  bool matchCase = false;                             // sCheckBox4 "区分大小写"
  std::string keyword;                                // sEdit1
  int sizeMode = 1;                                   // SizeMode: 1 to 5, any other value lets nothing pass
  int dateMode = 1;                                   // DateMode: 1 to 5, any other value lets nothing pass
  std::string sizeDirection = std::string(kAtLeast);  // sComboBox1 text
  std::string sizeBound = "0";                        // sDecimalSpinEdit1 text (megabytes)
  std::string fromDate;                               // sDateEdit1 text (yyyy/MM/dd)
  std::string toDate;                                 // sDateEdit2 text (yyyy/MM/dd)
  bool subFolders = false;                            // sCheckBox1 "包含子文件夹", read once per folder

  friend bool operator==(const Criteria&, const Criteria&) = default;
};

class CriteriaStore {
 public:
  CriteriaStore() = default;
  explicit CriteriaStore(Criteria initial) : criteria_(std::move(initial)) {}
  CriteriaStore(const CriteriaStore&) = delete;
  CriteriaStore& operator=(const CriteriaStore&) = delete;

  // UI thread: replaces all values.
  void Set(Criteria criteria);
  // UI thread: changes some values in place, e.g.
  //   store.Update([&](search::Criteria& c) { c.keyword = text; });
  template <class Change>
  void Update(Change&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(criteria_);
    version_.fetch_add(1, std::memory_order_release);
  }

  // Any thread: a copy of the values in force.
  Criteria Snapshot() const;
  // Counts the changes; starts at 1, so that a reader that has seen nothing
  // (seen = 0) always takes a first copy.
  std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

  // Search thread: copies the values into `into` when they have changed since
  // the version `seen`, and updates `seen`. True when it copied.
  bool Refresh(Criteria& into, std::uint64_t& seen) const {
    if (version_.load(std::memory_order_acquire) == seen) return false;
    return Copy(into, seen);
  }

 private:
  bool Copy(Criteria& into, std::uint64_t& seen) const;

  mutable std::mutex mutex_;
  Criteria criteria_;
  std::atomic<std::uint64_t> version_{1};
};

}  // namespace search
