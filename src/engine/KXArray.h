// The engine's growable pointer list (never owns its items) with its own hybrid sort.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Users read Items[0..Count-1] and Count directly; setting Count to 0 clears the list and keeps
// the capacity. Indexes are not checked: callers keep them in range.
template <class T>
class TKXArray {
 public:
  std::vector<T*> Items;  // always Capacity() slots long
  int32_t Count = 0;

  explicit TKXArray(int32_t capacity = 0) : Items(capacity > 0 ? capacity : 0, nullptr) {}

  int32_t Capacity() const { return static_cast<int32_t>(Items.size()); }

  T* operator[](int32_t index) const { return Items[index]; }
  T* const* begin() const { return Items.data(); }
  T* const* end() const { return Items.data() + Count; }

  // The step depends on the capacity so small lists stay small and long lists grow by a quarter.
  void Grow() {
    const int32_t capacity = Capacity();
    int32_t delta = 4;
    if (capacity > 64)
      delta = capacity / 4;
    else if (capacity > 8)
      delta = 16;
    SetCapacity(capacity + delta);
  }

  int32_t Add(T* item) {
    if (Count == Capacity()) Grow();
    Items[Count] = item;
    return Count++;
  }

  int32_t IndexOf(const T* item) const {
    for (int32_t i = 0; i < Count; ++i)
      if (Items[i] == item) return i;
    return -1;
  }

  // unordered: the last item fills the hole in constant time; otherwise the tail moves down.
  void Delete(int32_t index, bool unordered = false) {
    --Count;
    if (unordered) {
      Items[index] = Items[Count];
    } else {
      for (int32_t i = index; i < Count; ++i) Items[i] = Items[i + 1];
    }
    Items[Count] = nullptr;
  }

  bool Remove(const T* item, bool unordered = false) {
    const int32_t index = IndexOf(item);
    if (index < 0) return false;
    Delete(index, unordered);
    return true;
  }

  void SetCapacity(int32_t capacity) {
    if (capacity < Count || capacity == Capacity()) return;
    Items.resize(capacity, nullptr);
  }

  // Sorts Items[lo..hi] in place (hi = -1: the last item); not stable. compare(a, b) returns
  // <0, 0 or >0. Ranges of up to 513 items are finished by straight insertion; longer ones are
  // partitioned first.
  template <class Compare>
  void Sort(Compare compare, int32_t lo = 0, int32_t hi = -1) {
    if (hi == -1) hi = Count - 1;
    if (lo < 0 || lo >= hi || hi >= Count) return;
    SortRange(compare, lo, hi);
  }

 private:
  template <class Compare>
  void SortRange(Compare& compare, int32_t lo, int32_t hi) {
    while (hi - lo > 512) {
      T* const pivot = Items[(lo + hi) / 2];
      int32_t i = lo;
      int32_t j = hi;
      do {
        while (compare(Items[i], pivot) < 0) ++i;
        while (compare(Items[j], pivot) > 0) --j;
        if (i <= j) {
          std::swap(Items[i], Items[j]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (lo < j) SortRange(compare, lo, j);
      lo = i;
    }
    for (int32_t k = lo + 1; k <= hi; ++k) {
      T* const item = Items[k];
      int32_t m = k;
      while (m > lo && compare(Items[m - 1], item) > 0) {
        Items[m] = Items[m - 1];
        --m;
      }
      Items[m] = item;
    }
  }
};

// Walks a TKXArray; the index starts before the first item.
template <class T>
class TKXArrayCursor {
 public:
  explicit TKXArrayCursor(const TKXArray<T>& array) : Array(&array) {}

  bool MoveNext() {
    if (Index >= Array->Count - 1) return false;
    ++Index;
    return true;
  }
  T* Current() const { return Array->Items[Index]; }

  const TKXArray<T>* Array;
  int32_t Index = -1;
};
