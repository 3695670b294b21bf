// ID renumbering: fresh dense IDs, references that follow, missing IDs added.
#include <gtest/gtest.h>

#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntityIDProcessor.h"

// Collects descriptions, renumbers them from a given start and checks IDs, references and the
// returned table of old and new IDs. Numbers follow the order of collection, a parent before its
// child: starting at 7, a gets 7, its child 8 and b 9. CollectAll has to run before Assign, which
// changes the collected descriptions in place.
TEST(RREntityIDProcessor, RenumbersDenselyAndRepairsReferences) {
  const TRREntityClass* model = FindEntityClass("TRRModel");
  TRREntityDescription a(model);
  a.Add<TRREntityIDProperty>("ID", 40);
  // The two descriptions refer to each other, so one reference points forward to an ID that is
  // numbered later: 41 becomes 8 here, and 40 becomes 7 in the child.
  a.Add<TRREntityIDRefProperty>("LinkID", 41);
  TRREntityDescription* child = a.CreateChild(model);
  child->Add<TRREntityIDProperty>("ID", 41);
  child->Add<TRREntityIDRefProperty>("LinkID", 40);
  child->Add<TRREntityIDRefProperty>("Fremd", 99);  // outside the collected set
  TRREntityDescription b(model);                    // no ID at all
  b.Add<TRREntityStringProperty>("Name", "neu");

  TRREntityIDProcessor processor;
  processor.CollectAll({&a, &b});
  const auto table = processor.Assign(7);
  EXPECT_EQ(a.FindIDProperty()->Value(), 7);
  EXPECT_EQ(child->FindIDProperty()->Value(), 8);
  ASSERT_EQ(b.PropertyCount(), 2);  // appended at the end
  EXPECT_EQ(b.Property(1)->Name(), "ID");
  EXPECT_EQ(b.Find<TRREntityIDProperty>("ID")->Value(), 9);
  EXPECT_EQ(a.Find<TRREntityIDRefProperty>("LinkID")->Value(), 8);
  EXPECT_EQ(child->Find<TRREntityIDRefProperty>("LinkID")->Value(), 7);
  EXPECT_EQ(child->Find<TRREntityIDRefProperty>("Fremd")->Value(), 0);
  // b is missing from the table because it had no old ID to map from.
  EXPECT_EQ(table, (std::vector<std::pair<int32_t, int32_t>>{{40, 7}, {41, 8}}));
}

TEST(RREntityIDProcessor, ARepeatedIDGoesToTheLastHolder) {
  // Stored IDs close together and far apart (the renumbering keeps its table differently).
  for (const int32_t base : {5, 2000000000, -7}) {
    SCOPED_TRACE(base);
    const TRREntityClass* model = FindEntityClass("TRRModel");
    TRREntityDescription first(model), second(model), referrer(model), far(model);
    first.Add<TRREntityIDProperty>("ID", base);
    second.Add<TRREntityIDProperty>("ID", base);
    // 6 differs from each base, so the repeated ID stays the only clash.
    referrer.Add<TRREntityIDProperty>("ID", 6);
    referrer.Add<TRREntityIDRefProperty>("LinkID", base);
    referrer.Add<TRREntityIDRefProperty>("FarID", 1000);
    // No description holds this ID (8, 2000000003 or -4), so the reference must end as 0.
    referrer.Add<TRREntityIDRefProperty>("GoneID", base + 3);
    far.Add<TRREntityIDProperty>("ID", 1000);
    TRREntityIDProcessor processor;
    processor.CollectAll({&first, &second, &referrer, &far});
    // Gives first 2, second 3, referrer 4 and far 5. LinkID therefore follows second to 3, not
    // first to 2.
    processor.Assign(2);
    EXPECT_EQ(referrer.Find<TRREntityIDRefProperty>("LinkID")->Value(), 3);
    EXPECT_EQ(referrer.Find<TRREntityIDRefProperty>("FarID")->Value(), 5);
    EXPECT_EQ(referrer.Find<TRREntityIDRefProperty>("GoneID")->Value(), 0);
  }
}

TEST(RREntityIDProcessor, AReferenceThatComesFirstIsTheID) {
  TRREntityDescription d(FindEntityClass("TRRModel"));
  // The order of these two properties matters: the first one that carries an ID counts as the
  // description's own, even if it is a reference.
  d.Add<TRREntityIDRefProperty>("LinkID", 4);
  d.Add<TRREntityIDProperty>("ID", 9);
  TRREntityDescription other(FindEntityClass("TRRModel"));
  other.Add<TRREntityIDRefProperty>("LinkID", 4);
  TRREntityIDProcessor processor;
  processor.CollectAll({&d, &other});
  // Both descriptions count 4 as their own ID, and the table keeps a pair for each instead of
  // merging them.
  EXPECT_EQ(processor.Assign(10), (std::vector<std::pair<int32_t, int32_t>>{{4, 10}, {4, 11}}));
  EXPECT_EQ(d.PropertyCount(), 2);  // it had an ID: none added
  // Numbered as an own ID; resolved as a reference it would be 11, since the last holder of 4 is
  // other.
  EXPECT_EQ(d.Find<TRREntityIDRefProperty>("LinkID")->Value(), 10);
  EXPECT_EQ(d.Find<TRREntityIDProperty>("ID")->Value(), 9);  // not the description's ID
  EXPECT_EQ(other.Find<TRREntityIDRefProperty>("LinkID")->Value(), 11);
}
