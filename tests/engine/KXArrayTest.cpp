// The pointer array: growth steps, removal, capacity rules, the hybrid sort and the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "KXArray.h"

namespace {

// The tests fill arrays with the addresses of local ints and check order, capacity and comparison
// counts against results written out by hand or taken from std::sort. Values follows the stored
// pointers in iteration order, so a whole array compares as plain numbers. The ints must not move
// while an array points at them, which is why the vectors get their full size before addresses are
// taken.
std::vector<int> Values(const TKXArray<int>& array) {
  std::vector<int> out;
  for (int* item : array) out.push_back(*item);
  return out;
}

}  // namespace

TEST(KXArray, GrowsInTheDescribedSteps) {
  TKXArray<int> array(0);
  int item = 0;
  std::vector<int> capacities;
  for (int i = 0; i < 95; ++i) {
    array.Add(&item);
    if (capacities.empty() || capacities.back() != array.Capacity())
      capacities.push_back(array.Capacity());
  }
  // Capacity rises by 4 up to 12, then by 16 up to 76. The 77th Add raises it by 19, a quarter of
  // 76, to 95, so the 95 items end in an exactly full array.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95}));
  EXPECT_EQ(static_cast<int>(array.Items.size()), array.Capacity());
}

TEST(KXArray, DeleteRemoveAndCapacity) {
  int v[5] = {0, 1, 2, 3, 4};
  TKXArray<int> array(2);
  for (int& x : v) array.Add(&x);

  int stranger = 9;
  EXPECT_FALSE(array.Remove(&stranger));
  EXPECT_EQ(Values(array), (std::vector<int>{0, 1, 2, 3, 4}));

  array.Delete(1);  // ordered: the tail moves down
  EXPECT_EQ(Values(array), (std::vector<int>{0, 2, 3, 4}));
  EXPECT_TRUE(array.Remove(&v[0], true));  // unordered: the last item fills the hole
  EXPECT_EQ(Values(array), (std::vector<int>{4, 2, 3}));
  EXPECT_EQ(array.IndexOf(&v[3]), 2);

  const int capacity = array.Capacity();
  array.SetCapacity(2);  // below Count: ignored
  EXPECT_EQ(array.Capacity(), capacity);
  array.SetCapacity(40);
  EXPECT_EQ(array.Capacity(), 40);
  EXPECT_EQ(array.Items[39], nullptr);
  array.Count = 0;  // clearing keeps the capacity
  EXPECT_EQ(array.Capacity(), 40);
}

TEST(KXArray, SortsAgainstAReferenceOverSeededInputs) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    for (int size : {0, 1, 2, 100, 513, 514, 3000}) {
      std::mt19937 random(seed);
      std::vector<int> values(size);
      for (int& x : values) x = static_cast<int>(random() % 50);  // many duplicates
      TKXArray<int> array;
      for (int& x : values) array.Add(&x);
      array.Sort([](const int* a, const int* b) { return *a - *b; });
      // Sorting moves the pointers, not the ints, so values still holds the unsorted input here.
      std::vector<int> expected = values;
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(Values(array), expected) << "seed " << seed << " size " << size;
    }
  }
}

TEST(KXArray, SortRangesAndTheInsertionThreshold) {
  // Reversed input: straight insertion compares every pair, partitioning far fewer.
  auto comparisons = [](int size) {
    std::vector<int> values(size);
    for (int i = 0; i < size; ++i) values[i] = size - i;
    TKXArray<int> array;
    for (int& x : values) array.Add(&x);
    long count = 0;
    array.Sort([&](const int* a, const int* b) {
      ++count;
      return *a - *b;
    });
    return count;
  };
  // 513 reversed items cost 513 * 512 / 2 = 131328 comparisons, one per pair. One item more must
  // stay below 65920, half its pair count, so another method has to take over there.
  EXPECT_EQ(comparisons(513), 513L * 512 / 2);
  EXPECT_LT(comparisons(514), 514L * 513 / 4);

  int v[6] = {5, 4, 3, 2, 1, 0};
  TKXArray<int> array;
  for (int& x : v) array.Add(&x);
  auto compare = [](const int* a, const int* b) { return *a - *b; };
  // Both bounds are inclusive: indices 1 to 4 are sorted, and the 5 and 0 at the ends stay.
  array.Sort(compare, 1, 4);
  EXPECT_EQ(Values(array), (std::vector<int>{5, 1, 2, 3, 4, 0}));
  for (auto [lo, hi] : {std::pair{3, 3}, {4, 2}, {-1, 3}, {0, 6}}) {
    array.Sort(compare, lo, hi);  // out of range: nothing happens
    EXPECT_EQ(Values(array), (std::vector<int>{5, 1, 2, 3, 4, 0}));
  }
}

TEST(KXArray, CursorWalksFromBeforeTheFirstItem) {
  int v[3] = {7, 8, 9};
  TKXArray<int> array;
  TKXArrayCursor<int> empty(array);
  EXPECT_FALSE(empty.MoveNext());
  EXPECT_EQ(empty.Index, -1);
  for (int& x : v) array.Add(&x);
  TKXArrayCursor<int> cursor(array);
  std::vector<int> seen;
  while (cursor.MoveNext()) seen.push_back(*cursor.Current());
  EXPECT_EQ(seen, (std::vector<int>{7, 8, 9}));
  // The failed MoveNext leaves Index on the last item, not one past it.
  EXPECT_EQ(cursor.Index, 2);
}
