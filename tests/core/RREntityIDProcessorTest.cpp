// ID renumbering: fresh dense IDs, references that follow, missing IDs added.
#include <gtest/gtest.h>

#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntityIDProcessor.h"

TEST(RREntityIDProcessor, RenumbersDenselyAndRepairsReferences) {
  const TRREntityClass* model = FindEntityClass("TRRModel");
  TRREntityDescription a(model);
  a.Add<TRREntityIDProperty>("ID", 40);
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
  EXPECT_EQ(table, (std::vector<std::pair<int32_t, int32_t>>{{40, 7}, {41, 8}}));
}

TEST(RREntityIDProcessor, ARepeatedIDGoesToTheLastHolder) {
  const TRREntityClass* model = FindEntityClass("TRRModel");
  TRREntityDescription first(model), second(model), referrer(model);
  first.Add<TRREntityIDProperty>("ID", 5);
  second.Add<TRREntityIDProperty>("ID", 5);
  referrer.Add<TRREntityIDProperty>("ID", 6);
  referrer.Add<TRREntityIDRefProperty>("LinkID", 5);
  TRREntityIDProcessor processor;
  processor.CollectAll({&first, &second, &referrer});
  processor.Assign(2);
  EXPECT_EQ(referrer.Find<TRREntityIDRefProperty>("LinkID")->Value(), 3);
}
