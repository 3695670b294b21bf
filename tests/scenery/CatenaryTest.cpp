// Catenary masts: their model nodes, linking by clicking, the wire laid between two masts, the
// connect mode, unlinking, deleting and saving linked masts.
#include <array>
#include <cmath>
#include <functional>
#include <span>

#include "SceneryFixture.h"
#include "core/RREntityIDProcessor.h"
#include "core/RRHistory.h"
#include "core/RRSelectionBox.h"
#include "scenery/RRCatenary.h"

namespace {

// Builds a small mast model in the game folder, creates masts from it through the manager and
// checks how links between them arise, are drawn, undone and saved. A link is set by SetLink, by a
// click sent through the manager's input or by an ID in a description; the wire is then judged by
// comparing its far end with the other mast's wire node. World positions follow a change when the
// scene root is updated, so the helpers that move or create masts end with that update. The
// fixture is also the manager's property page and collects the messages the linking tool sends.
constexpr int N = -1;  // no mast
using TLinks = std::array<int, 4>;

// One object serves as fixture and as page, so a test can read the tool's messages straight from
// Messages after a click.
class CatenaryTest : public SceneryFixture, public IRRPropertyPages {
 protected:
  CatenaryTest() {
    // A 10 cm mast with a 4 cm wire standing up from its arm.
    WriteMast("Mast.kxmodel", true, true, WireHeight);
    // The manager gets a plain pointer to the fixture. The destructor clears it again because this
    // class is gone before the base fixture, which holds the manager, is torn down.
    Manager->Pages = this;
  }
  ~CatenaryTest() override { Manager->Pages = nullptr; }
  void Broadcast(uint32_t message, TRREntity*) override { OnPage(message); }

  // The two switches leave out a node while both meshes are still packed, so a refused model
  // differs from the good one in its node tree alone. A wireHeight of 0 keeps the node and
  // flattens its mesh.
  void WriteMast(const char* file, bool withMast, bool withWire, float wireHeight) {
    TKXModelSceneDecl scene;
    scene.Root.Name = "Oberleitungsmast";
    if (withMast) {
      TKXModelNodeDecl pole{.Name = "Mast"};
      pole.Entities.push_back({"Mast.kxmesh", {""}});
      scene.Root.Children.push_back(pole);
    }
    if (withWire) {
      // The node stands at the foot of the wire and the mesh rises from y = 0 in the node's own
      // space. Unlinked and unturned, the wire therefore runs from (2, 9, 0) to (2, 13, 0) in the
      // model.
      TKXModelNodeDecl wire{.Name = "Kabel", .Position = WireFoot};
      wire.Entities.push_back({"Kabel.kxmesh", {""}});
      scene.Root.Children.push_back(wire);
    }
    WriteFile(Game / "Modelle/Test" / file,
              ModelFile(scene, {{"Mast.kxmesh", BoxMesh({-0.5f, 0, -0.5f}, {0.5f, 10, 0.5f})},
                                {"Kabel.kxmesh",
                                 BoxMesh({-0.05f, 0, -0.05f}, {0.05f, wireHeight, 0.05f})}}));
  }

  // Gives a model and a position but neither ID nor link; a test that needs them adds them to the
  // returned description.
  static std::unique_ptr<TRREntityDescription> Describe(const TVector3& position,
                                                        const char* model = MastPath) {
    auto d = std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::Catenary));
    d->Add<TRREntityStringProperty>("ModelName", model);
    d->Add<TRREntityVector3Property>("Position", position);
    return d;
  }
  // Through the manager and the class registry, as a catalog drop or a file makes it.
  TRRCatenary* Mast(const TVector3& position, const char* model = MastPath) {
    auto d = Describe(position, model);
    // The tests pass true where a mast is to get an ID of its own, and false where the description
    // holds an ID that has to be kept.
    auto* mast = dynamic_cast<TRRCatenary*>(Manager->CreateEntity(Root, *d, true));
    Scene.Root()->Update(false);
    return mast;
  }
  // The position in the array is the number used in TLinks. The braces are evaluated from left to
  // right, so the masts are also created in that order, which the unlinking test relies on.
  std::array<TRRCatenary*, 4> FourMasts() {
    return {Mast({0, 0, 0}), Mast({30, 0, 0}), Mast({40, 0, 30}), Mast({-5, 0, 25})};
  }

  // Points the view straight down at the mast (null: at empty ground) and clicks there.
  void Click(const TRREntity* target, uint32_t message = RRMessage::LButtonDown) {
    // The target's world position is read next, so a mast moved just before has to be brought up
    // to date first.
    Scene.Root()->Update(false);
    // The cursor stays at the same pixel and the view moves instead. The empty spot at (500, 500)
    // is far from the four masts, which stand within 40 of the origin along each axis.
    View.Origin = target ? target->WorldPosition + TVector3{0, 100, 0} : TVector3{500, 100, 500};
    ++Host.Frame;
    Manager->HandleInput(&View, TRRInputMessage::Mouse(message, 100, 100, 0));
  }
  // The manager runs first, since its update may lay or hide wires; the scene update afterwards
  // carries those changes into the world values the tests read.
  void Frame() {
    ++Host.Frame;
    Manager->Update();
    Scene.Root()->Update(false);
  }
  // Rotation and scale fall back to their rest values when left out, so Place with a position
  // alone also undoes an earlier turn or scaling.
  void Place(TRREntity& entity, const TVector3& position,
             const TQuaternion& rotation = IdentityQuaternion(),
             const TVector3& scale = {1, 1, 1}) {
    entity.SetPosition(position);
    entity.SetOrientation(rotation);
    entity.SetScale(scale);
    Scene.Root()->Update(false);
  }

  // The page: records what it hears and, told to keep the button pressed, gives the newly
  // selected mast the tool again.
  void OnPage(uint32_t message) {
    // The message is noted before the page answers it, so Messages keeps the order of arrival. The
    // answer relies on the selection having moved to the new mast already; with nothing selected
    // the cast gives null and no tool is made.
    Messages.push_back(message);
    if (message == RRCatenaryMessage::PressButton)
      if (auto* next = dynamic_cast<TRRCatenary*>(Manager->Selection))
        TRRCatenaryModifier::Create(*next, true);
  }
  // The mast is selected before it gets the tool, as it would be with its page open. The tool
  // hangs on the mast as a modifier, so callers look at the pointer and do not delete it.
  TRRCatenaryModifier* StartLinking(TRRCatenary& mast, bool connectMode = false) {
    Manager->Select(&mast, false);
    return TRRCatenaryModifier::Create(mast, connectMode);
  }

  // Takes the top of the wire mesh through the node's current pose. For masts at (0, 0, 0) and
  // (30, 0, 0) the wire starts at (2, 9, 0) and this should give (32, 9, 0): a length of 30, or
  // 7.5 times the mesh.
  static TVector3 WireEnd(const TRRCatenary& mast) {
    return mast.WireNode->TransformPoint({0, WireHeight, 0}, tsWorld);
  }
  // Turns pointers into indices so that whole link states compare in one step: {1, N, N, N} says
  // that mast 0 is linked to mast 1. No link, or one to a mast outside the array, stays N.
  static TLinks Links(const std::array<TRRCatenary*, 4>& masts) {
    TLinks links{};
    for (size_t i = 0; i < masts.size(); ++i) {
      links[i] = N;
      for (size_t k = 0; k < masts.size(); ++k)
        if (masts[i]->LinkedMast() == masts[k]) links[i] = static_cast<int>(k);
    }
    return links;
  }
  // Compares exactly, because the question is whether a stored pose was written anew and not
  // whether two poses are close. A quaternion and its negative count as different.
  static bool SamePose(const TRRTransformState& a, const TRRTransformState& b) {
    return a.Position == b.Position && a.Scale == b.Scale && a.Rotation.x == b.Rotation.x &&
           a.Rotation.y == b.Rotation.y && a.Rotation.z == b.Rotation.z &&
           a.Rotation.w == b.Rotation.w;
  }
  // Makes a selection volume from a box in world space, handing its eight corners on in the order
  // SetFromMinMax fills them.
  static TKXFrustum Volume(const TVector3& min, const TVector3& max) {
    TKXBoundingBox box;
    SetFromMinMax(box, min, max);
    return FrustumFromCorners(std::span<const TVector3, 8>(box.Corners, 8));
  }

  // Has to name the file the constructor writes below the game folder.
  static constexpr const char* MastPath = "Game:\\Modelle\\Test\\Mast.kxmodel";
  // In the model's space: an unturned mast at (30, 0, 0) has its wire point at (32, 9, 0).
  static constexpr TVector3 WireFoot{2, 9, 0};
  static constexpr float WireHeight = 4;
  std::vector<uint32_t> Messages;
};

}  // namespace

// --- the model

TEST_F(CatenaryTest, AMastFindsItsNodesHidesItsWireAndDrawsBlue) {
  auto d = Describe({0, 0, 0});
  // Deliberately differs from the 5 expected below, so that a stored colour taken over by mistake
  // would show.
  d->Add<TRREntityIntegerProperty>("CADType", 7);
  d->Add<TRREntityIDProperty>("ID", Manager->NextID());
  auto* mast = dynamic_cast<TRRCatenary*>(Manager->CreateEntity(Root, *d, false));
  ASSERT_TRUE(mast);
  ASSERT_TRUE(mast->MastNode) << mast->ContentError;
  ASSERT_TRUE(mast->WireNode);
  EXPECT_EQ(mast->MastNode->Name, "Mast");
  EXPECT_EQ(mast->WireNode->Name, "Kabel");
  EXPECT_FALSE(mast->WireNode->Visible) << "not linked";
  // The mesh measures 0.1 by 4 by 0.1, which gives a length of 4 along y. Laying the wire needs
  // both values to know how far and which way to stretch it.
  EXPECT_FLOAT_EQ(mast->WireLength, WireHeight);
  EXPECT_EQ(mast->WireAxis, (TVector3{0, 1, 0}));
  EXPECT_EQ(mast->CADType, 5) << "the stored colour is not used";
  EXPECT_EQ(mast->ConnectionID, 0);
  std::string_view page;
  ASSERT_TRUE(mast->GetMenuClass(0, page));
  EXPECT_EQ(page, "TCatenaryMenu");
  ASSERT_TRUE(mast->GetMenuClass(1, page));
  EXPECT_EQ(page, "TTransformationMenu");
  EXPECT_FALSE(mast->GetMenuClass(2, page));
}

TEST_F(CatenaryTest, AModelWithoutMastOrWireOrWithAFlatWireIsRefused) {
  WriteMast("OhneKabel.kxmodel", true, false, WireHeight);
  WriteMast("OhneMast.kxmodel", false, true, WireHeight);
  // This one has both nodes, so its zero wire length alone must get it refused; there would be
  // nothing to stretch.
  WriteMast("Flach.kxmodel", true, true, 0);
  for (const char* model :
       {"Game:\\Modelle\\Test\\OhneKabel.kxmodel", "Game:\\Modelle\\Test\\OhneMast.kxmodel",
        "Game:\\Modelle\\Test\\Flach.kxmodel"}) {
    SCOPED_TRACE(model);
    // Noted before the attempt, so that the count and the ID can show afterwards that the
    // exception left no child and no registered entity behind.
    const int32_t children = Root->ChildCount();
    const int32_t id = Manager->NextID();
    auto d = Describe({0, 0, 0}, model);
    try {
      Manager->CreateEntity(Root, *d, true);
      ADD_FAILURE() << "created";
    } catch (const EKXException& error) {
      // The message has to contain the model's path, or the user could not tell which file is at
      // fault.
      EXPECT_NE(std::string(error.what()).find(model), std::string::npos) << error.what();
    }
    EXPECT_EQ(Root->ChildCount(), children) << "nothing half-built stays";
    EXPECT_EQ(Manager->EntityByID(id), nullptr);
  }
}

TEST_F(CatenaryTest, AMastWhoseFileIsMissingStaysWithoutNodesAndKeepsItsLink) {
  TRRCatenary* other = Mast({30, 0, 0});
  auto d = Describe({0, 0, 0}, "Game:\\Modelle\\Test\\Fehlt.kxmodel");
  d->Add<TRREntityIDProperty>("ID", Manager->NextID());
  // The link arrives as an ID in the description, as from a file, and must survive although this
  // mast has no wire to show it with.
  d->Add<TRREntityIDRefProperty>("ConnectionID", other->ID);
  auto* lost = dynamic_cast<TRRCatenary*>(Manager->CreateEntity(Root, *d, false));
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->MastNode);
  EXPECT_FALSE(lost->WireNode);
  EXPECT_NE(lost->ContentError.find("Fehlt.kxmodel"), std::string::npos);
  EXPECT_EQ(lost->CADType, 5);
  Frame();
  EXPECT_EQ(lost->LinkedMast(), other);
  EXPECT_EQ(lost->CreateDescription()->Find<TRREntityIDRefProperty>("ConnectionID")->Value(),
            other->ID);
  Manager->Select(lost, false);
  EXPECT_EQ(lost->SelectionMarks.size(), 1u);
  // A mast linked to it aims at its origin: there is no wire point to reach.
  other->SetLink(lost);
  // The wire starts at (32, 9, 0) on the other mast and has to end at (0, 0, 0), not at the (2, 9,
  // 0) an intact mast would offer.
  EXPECT_LT(Length(WireEnd(*other) - lost->WorldPosition), 1e-3f);
  lost->Unlink();
  EXPECT_EQ(lost->ConnectionID, 0);
}

// --- selecting

TEST_F(CatenaryTest, OnlyTheMastIsMarkedAndCaughtByARubberBand) {
  // The masts stand away from the origin so that a volume test done in model space would give
  // itself away below.
  TRRCatenary* a = Mast({100, 0, 0});
  TRRCatenary* b = Mast({130, 0, 0});
  a->SetLink(b);
  Frame();
  Manager->Select(a, false);
  ASSERT_EQ(a->SelectionMarks.size(), 1u);
  EXPECT_EQ(a->SelectionMarks[0]->Node, a->MastNode);
  EXPECT_TRUE(dynamic_cast<TRRSelectionBox*>(a->SelectionMarks[0]));

  // The wire runs from (102, 9, 0) to (132, 9, 0), so this volume holds a piece of it and no part
  // of either pole. The assertion after it makes sure of that; without it, a miss would prove
  // nothing.
  const TKXFrustum aroundWire = Volume({114, 8, -1}, {116, 12, 1});
  ASSERT_TRUE(FrustumIntersectsBox(aroundWire, a->WireNode->WorldBounds)) << "the wire is there";
  EXPECT_FALSE(a->IntersectsVolume(aroundWire));
  EXPECT_TRUE(a->IntersectsVolume(Volume({99, 4, -1}, {101, 6, 1})));
  EXPECT_FALSE(a->IntersectsVolume(Volume({-1, 4, -1}, {1, 6, 1}))) << "in world space";
  // The volume is the one that caught the pole two lines earlier, so the flag alone makes the
  // difference.
  a->SetVisible(false);
  EXPECT_FALSE(a->IntersectsVolume(Volume({99, 4, -1}, {101, 6, 1})));
}

// --- linking by clicking

TEST_F(CatenaryTest, TheToolTakesOnlyLeftPressesAndDoubleClicks) {
  TRRCatenary* a = Mast({0, 0, 0});
  TRRCatenaryModifier* tool = StartLinking(*a);
  EXPECT_TRUE(tool->IsExclusive());
  // Guards the index on the next line, which would be -1 for a mast without modifiers.
  ASSERT_GT(a->ModifierCount(), 0);
  EXPECT_EQ(a->Modifier(a->ModifierCount() - 1), tool);
  for (uint32_t message : {RRMessage::MouseMove, RRMessage::LButtonUp, RRMessage::RButtonDown,
                           RRMessage::RButtonDblClk, RRMessage::MButtonDown, RRMessage::MouseWheel})
    EXPECT_FALSE(tool->HandleMouse(&View, TRRInputMessage::Mouse(message, 0, 0, 0), false))
        << message;
  EXPECT_TRUE(Messages.empty());
  for (uint32_t message : {RRMessage::LButtonDown, RRMessage::LButtonDblClk})
    EXPECT_TRUE(tool->HandleMouse(&View, TRRInputMessage::Mouse(message, 0, 0, 0), false))
        << message;
  // Each of the two presses reports once, even though neither makes a link. The ignored messages
  // before them must have sent nothing.
  EXPECT_EQ(Messages, (std::vector<uint32_t>{0x407, 0x407}));
}

TEST_F(CatenaryTest, AClickLinksByWhichMastIsLinkedAlready) {
  const std::array<TRRCatenary*, 4> masts = FourMasts();
  struct Case {
    const char* Name;
    TLinks Before;
    int Self, Clicked;
    TLinks After;
    uint32_t Message = RRMessage::LButtonDown;
  };
  // The mast without a link gets the new one. With 0 → 1 set, clicking the unlinked 2 gives 2 → 0
  // and keeps 0 → 1; if 2 is linked as well, 0 gives up 1 and goes to 2. A click on the own mast,
  // or on one already joined to it in either direction, changes nothing.
  const Case cases[] = {
      {"its own mast", {N, N, N, N}, 0, 0, {N, N, N, N}},
      {"nothing under the cursor", {N, N, N, N}, 0, N, {N, N, N, N}},
      {"an unlinked mast links to the one clicked", {N, N, N, N}, 0, 1, {1, N, N, N}},
      {"a double click links as well", {N, N, N, N}, 0, 1, {1, N, N, N}, RRMessage::LButtonDblClk},
      {"the mast it is linked to", {1, N, N, N}, 0, 1, {1, N, N, N}},
      {"a mast linked to it", {N, 0, N, N}, 0, 1, {N, 0, N, N}},
      {"a linked mast is linked to by an unlinked one", {1, N, N, N}, 0, 2, {1, N, 0, N}},
      {"a linked mast relinks to a linked one", {1, N, 3, N}, 0, 2, {2, N, 3, N}},
      {"an unlinked mast links to a linked one", {N, N, 3, N}, 0, 2, {2, N, 3, N}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Sets all four links anew, so no case depends on what the one before it left.
    for (size_t i = 0; i < masts.size(); ++i)
      masts[i]->SetLink(c.Before[i] == N ? nullptr : masts[static_cast<size_t>(c.Before[i])]);
    StartLinking(*masts[static_cast<size_t>(c.Self)]);
    // Selecting and starting the tool may have left messages or commands; what is counted below
    // has to come from the click.
    Messages.clear();
    Host.Commands.clear();

    Click(c.Clicked == N ? nullptr : masts[static_cast<size_t>(c.Clicked)], c.Message);
    EXPECT_EQ(Links(masts), c.After);
    EXPECT_EQ(Messages, std::vector<uint32_t>{0x407});
    EXPECT_EQ(Manager->Selection, masts[static_cast<size_t>(c.Self)]) << "without connect mode";

    // In each case at most one mast gets a different link, so one index is enough to find the
    // entry's owner.
    int changed = N;
    for (int i = 0; i < 4; ++i)
      if (c.Before[static_cast<size_t>(i)] != c.After[static_cast<size_t>(i)]) changed = i;
    if (changed == N) {
      EXPECT_TRUE(Host.Commands.empty());
    } else {
      // One entry holding the link of the mast that got it; it goes back and forth.
      ASSERT_EQ(Host.Commands.size(), 1u);
      TRRCommand& entry = *Host.Commands[0];
      ASSERT_EQ(entry.SubCommandCount(), 1);
      const auto* link = dynamic_cast<const TRRCatenaryCommand*>(entry.SubCommand(0));
      ASSERT_TRUE(link);
      const size_t k = static_cast<size_t>(changed);
      EXPECT_EQ(link->EntityID, masts[k]->ID);
      // An ID of 0 stands for no link, both here and in ConnectionID.
      EXPECT_EQ(link->LinkBefore,
                c.Before[k] == N ? 0 : masts[static_cast<size_t>(c.Before[k])]->ID);
      EXPECT_EQ(link->LinkAfter, masts[static_cast<size_t>(c.After[k])]->ID);
      EXPECT_TRUE(masts[k]->WireNode->Visible);
      entry.Undo();
      EXPECT_EQ(Links(masts), c.Before);
      entry.Redo();
      EXPECT_EQ(Links(masts), c.After);
    }
    Manager->Select(nullptr, false);
  }
}

TEST_F(CatenaryTest, ConnectModeLinksOnFromEachNewlySelectedMast) {
  const std::array<TRRCatenary*, 4> masts = FourMasts();
  StartLinking(*masts[0], true);
  // StartLinking was called once. Each click selects the mast it hit and sends the page a message,
  // whereupon OnPage gives that mast the tool; without that answer the second click would have no
  // tool to reach.
  for (size_t i = 1; i < 4; ++i) Click(masts[i]);
  EXPECT_EQ(Links(masts), (TLinks{1, 2, 3, N}));
  EXPECT_EQ(Manager->Selection, masts[3]);
  EXPECT_EQ(Messages, (std::vector<uint32_t>{0x406, 0x406, 0x406}));
  EXPECT_EQ(Host.Commands.size(), 3u);
  // The chain is walked: the last mast clicked again makes no link and ends it.
  Click(masts[3]);
  EXPECT_EQ(Messages.back(), 0x407u);
  EXPECT_EQ(Manager->Selection, masts[3]);
  EXPECT_EQ(Host.Commands.size(), 3u);
}

// --- the wire

TEST_F(CatenaryTest, TheWireEndsAtTheOtherMastsWirePoint) {
  const TQuaternion turned = D3DXQuaternionRotationAxis({0, 1, 0}, 0.8f);
  const TQuaternion back = D3DXQuaternionRotationAxis({0, 1, 0}, -2);
  struct Case {
    const char* Name;
    TVector3 OwnPosition;
    TQuaternion OwnRotation;
    TVector3 OwnScale;
    TVector3 OtherPosition;
    TQuaternion OtherRotation;
  };
  const TQuaternion I = IdentityQuaternion();
  // In the last two cases both wire points share x and z, so the wire runs along its own axis or
  // against it: from (2, 9, 0) to (2, 34, 0) or to (2, -16, 0). A turn found from a cross product
  // has no axis there. Uneven scaling is listed because it bends directions on the way from world
  // to mast.
  const Case cases[] = {
      {"side by side", {0, 0, 0}, I, {1, 1, 1}, {30, 0, 0}, I},
      {"turned, scaled and apart", {5, 0, -3}, turned, {2, 2, 2}, {-20, 3, 40}, back},
      {"unevenly scaled", {0, 0, 0}, turned, {1, 2, 0.5f}, {10, -4, 25}, I},
      {"straight above", {0, 0, 0}, I, {1, 1, 1}, {0, 25, 0}, I},
      {"straight below", {0, 0, 0}, I, {1, 1, 1}, {0, -25, 0}, I},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRRCatenary* own = Mast({0, 0, 0});
    TRRCatenary* other = Mast({0, 0, 0});
    Place(*own, c.OwnPosition, c.OwnRotation, c.OwnScale);
    Place(*other, c.OtherPosition, c.OtherRotation);
    own->SetLink(other);
    Scene.Root()->Update(false);
    const TVector3 target = other->WireNode->WorldPosition;
    EXPECT_TRUE(own->WireNode->Visible);
    EXPECT_LT(Length(WireEnd(*own) - target), 1e-3f)
        << "end " << WireEnd(*own).x << " " << WireEnd(*own).y << " " << WireEnd(*own).z;
    // The thickness stays the same whatever the distance and the mast's scale; only the length is
    // stretched.
    EXPECT_EQ(own->WireNode->Scale.x, 0.5f);
    EXPECT_EQ(own->WireNode->Scale.z, 0.5f);
    EXPECT_FALSE(own->NeedsLayout);
    // The poses of both masts at the time of laying are kept, and later movement is measured
    // against them.
    EXPECT_TRUE(SamePose(own->OwnPose, TRRTransformState::Of(*own)));
    EXPECT_TRUE(SamePose(own->OtherPose, TRRTransformState::Of(*other)));
    // The other mast's wire stays as it was: a link has one direction.
    EXPECT_FALSE(other->WireNode->Visible);
    // The mast that holds the link goes first, so it does not outlive the one it is linked to.
    delete own;
    delete other;
  }
}

TEST_F(CatenaryTest, TheWireIsLaidAgainOnlyWhenAMastMovedNoticeably) {
  TRRCatenary* own = Mast({0, 0, 0});
  TRRCatenary* other = Mast({30, 0, 0});
  struct Case {
    const char* Name;
    bool Own;
    TVector3 Position;
    float Turn;
    float Scale;
    bool Laid;
  };
  // The cases enclose the limits: a shift of 0.009 is let pass and 0.02 is not, a turn of 0.001
  // passes and 0.01 does not, and a scale of 1.005 passes while 1.5 does not. Either mast can
  // cause the wire to be laid again.
  const Case cases[] = {
      {"nothing moved", false, {30, 0, 0}, 0, 1, false},
      {"linked mast moved by 0.005", false, {30.005f, 0, 0}, 0, 1, false},
      {"linked mast moved by 1", false, {31, 0, 0}, 0, 1, true},
      {"own mast moved by 0.009", true, {0, 0.009f, 0}, 0, 1, false},
      {"own mast moved by 0.02", true, {0, 0, 0.02f}, 0, 1, true},
      {"own mast turned by 0.001", true, {0, 0, 0}, 0.001f, 1, false},
      {"own mast turned by 0.01", true, {0, 0, 0}, 0.01f, 1, true},
      {"linked mast scaled by 1.005", false, {30, 0, 0}, 0, 1.005f, false},
      {"linked mast scaled by 1.5", false, {30, 0, 0}, 0, 1.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Place(*own, {0, 0, 0});
    Place(*other, {30, 0, 0});
    own->SetLink(other);
    // Read straight after SetLink, so these are the poses the wire was laid for at rest.
    const TRRTransformState ownLaid = own->OwnPose, otherLaid = own->OtherPose;
    const TVector3 endLaid = WireEnd(*own);
    Place(c.Own ? *own : *other, c.Position, D3DXQuaternionRotationAxis({0, 1, 0}, c.Turn),
          {c.Scale, c.Scale, c.Scale});
    // Whatever the animation switch says.
    own->Animate(false, 0.04f);
    Scene.Root()->Update(false);
    // Laying stores both poses again, so a changed pose reveals it even where the wire itself
    // moved too little to tell.
    const bool laid = !SamePose(own->OwnPose, ownLaid) || !SamePose(own->OtherPose, otherLaid);
    EXPECT_EQ(laid, c.Laid);
    if (c.Laid) {
      EXPECT_LT(Length(WireEnd(*own) - other->WireNode->WorldPosition), 1e-3f);
    } else if (!c.Own) {
      // Checked for the linked mast alone: the wire hangs on its own mast and goes along with it
      // even when it is not laid again.
      EXPECT_EQ(WireEnd(*own), endLaid);
    }
  }
}

TEST_F(CatenaryTest, DeletingTheLinkedMastHidesTheWireAndUndoShowsItAgain) {
  TRRCatenary* a = Mast({0, 0, 0});
  TRRCatenary* b = Mast({30, 0, 10});
  // Kept as a number because b is deleted below and the undo builds a new object under the same
  // ID.
  const int32_t bID = b->ID;
  a->SetLink(b);
  Frame();
  ASSERT_TRUE(a->WireNode->Visible);

  TRRHistory history(nullptr, nullptr);
  // The command is made from the living mast and has to come before the delete.
  auto deletion = std::make_unique<TRRDeleteCommand>(*b);
  delete b;
  history.Add(std::move(deletion));
  Frame();
  EXPECT_FALSE(a->WireNode->Visible);
  EXPECT_EQ(a->LinkedMast(), nullptr);
  EXPECT_EQ(a->ConnectionID, bID) << "kept for the undo";
  EXPECT_FALSE(a->CreateDescription()->FindProperty("ConnectionID"))
      << "a link to nothing is not saved";

  history.Undo();
  Frame();
  // The old pointer is dangling by now, so the restored mast has to be looked up by its ID.
  auto* again = dynamic_cast<TRRCatenary*>(Manager->EntityByID(bID));
  ASSERT_TRUE(again);
  EXPECT_EQ(a->LinkedMast(), again);
  EXPECT_TRUE(a->WireNode->Visible);
  EXPECT_LT(Length(WireEnd(*a) - again->WireNode->WorldPosition), 1e-3f);
}

// --- unlinking

TEST_F(CatenaryTest, UnlinkingAMastAlsoUnlinksTheMastsLinkedToIt) {
  const std::array<TRRCatenary*, 4> masts = FourMasts();
  // A chain 0 → 1 → 2, and 3 → 1 beside it.
  masts[0]->SetLink(masts[1]);
  masts[1]->SetLink(masts[2]);
  masts[3]->SetLink(masts[1]);
  Frame();
  UnlinkMastAndIncoming(*masts[1]);
  EXPECT_EQ(Links(masts), (TLinks{N, N, N, N}));
  for (TRRCatenary* mast : masts) EXPECT_FALSE(mast->WireNode->Visible);

  ASSERT_EQ(Host.Commands.size(), 1u);
  TRRCommand& entry = *Host.Commands[0];
  ASSERT_EQ(entry.SubCommandCount(), 3);
  // The mast being unlinked comes first, then those linked to it in the order they were created.
  // One entry holds all three, so a single undo brings back 0 → 1, 1 → 2 and 3 → 1 together.
  const int32_t expected[3] = {masts[1]->ID, masts[0]->ID, masts[3]->ID};
  for (int32_t i = 0; i < 3; ++i) {
    const auto* sub = dynamic_cast<const TRRCatenaryCommand*>(entry.SubCommand(i));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->EntityID, expected[i]);
    EXPECT_EQ(sub->LinkAfter, 0);
  }
  entry.Undo();
  Frame();
  EXPECT_EQ(Links(masts), (TLinks{1, 2, N, 1}));
  EXPECT_TRUE(masts[0]->WireNode->Visible);
  EXPECT_TRUE(masts[3]->WireNode->Visible);
  entry.Redo();
  EXPECT_EQ(Links(masts), (TLinks{N, N, N, N}));

  // Unlinking the first mast of a chain leaves the links further on alone.
  masts[0]->SetLink(masts[1]);
  masts[1]->SetLink(masts[2]);
  UnlinkMastAndIncoming(*masts[0]);
  EXPECT_EQ(Links(masts), (TLinks{N, 2, N, N}));
}

// --- saving

TEST_F(CatenaryTest, TheLinkIsSavedAsAReferenceThatFollowsRenumbering) {
  TRRCatenary* a = Mast({0, 0, 0});
  TRRCatenary* b = Mast({30, 0, 0});
  EXPECT_FALSE(a->CreateDescription()->FindProperty("ConnectionID"));
  a->SetLink(b);
  auto described = a->CreateDescription();
  const auto* link = described->Find<TRREntityIDRefProperty>("ConnectionID");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Value(), b->ID);
  // After the model's own properties.
  int32_t cadIndex = -1, linkIndex = -1;
  for (int32_t i = 0; i < described->PropertyCount(); ++i) {
    if (described->Property(i)->Name() == "CADType") cadIndex = i;
    if (described->Property(i)->Name() == "ConnectionID") linkIndex = i;
  }
  EXPECT_GT(linkIndex, cadIndex);

  // A copy of both masts through a file: fresh IDs, the copy linked to the copy.
  std::unique_ptr<TRREntityDescription> copies[2];
  for (int i = 0; i < 2; ++i) {
    TKXMemoryStream out;
    (i == 0 ? *a : *b).CreateDescription()->WriteTo(out);
    TKXMemoryStream in(out.TakeData());
    copies[i] = TRREntityDescription::ReadFrom(in);
  }
  // Both descriptions are collected before IDs are assigned, so that the reference in the first
  // can follow the new number of the second.
  TRREntityIDProcessor processor;
  processor.Collect(*copies[0]);
  processor.Collect(*copies[1]);
  processor.Assign(Manager->NextID());
  auto* a2 = dynamic_cast<TRRCatenary*>(Manager->CreateEntity(Root, *copies[0], false));
  auto* b2 = dynamic_cast<TRRCatenary*>(Manager->CreateEntity(Root, *copies[1], false));
  ASSERT_TRUE(a2 && b2);
  EXPECT_NE(b2->ID, b->ID);
  EXPECT_EQ(a2->ConnectionID, b2->ID);
  EXPECT_FALSE(a2->WireNode->Visible) << "until the first frame finds the linked mast";
  Frame();
  EXPECT_TRUE(a2->WireNode->Visible);
  EXPECT_LT(Length(WireEnd(*a2) - b2->WireNode->WorldPosition), 1e-3f);

  // A copy of one mast alone refers to nothing it brings: it is not linked.
  auto alone = a->CreateDescription();
  auto* a3 = dynamic_cast<TRRCatenary*>(Manager->CreateEntity(Root, *alone, true));
  EXPECT_EQ(a3->ConnectionID, 0);

  // A link read between masts that both stand at the origin is still laid on the first frame.
  b->SetPosition({0, 0, 0});
  Scene.Root()->Update(false);
  auto atOrigin = a->CreateDescription();
  // The original still holds its ID, so the copy needs another; the reference to b stays as it
  // was.
  atOrigin->Find<TRREntityIDProperty>("ID")->SetValue(Manager->NextID());
  auto* a4 = dynamic_cast<TRRCatenary*>(Manager->CreateEntity(Root, *atOrigin, false));
  Frame();
  // Neither mast moves here, so a check for movement alone would not bring about this first
  // laying.
  EXPECT_TRUE(a4->WireNode->Visible);
  EXPECT_NEAR(a4->WireNode->Scale.y, 0, 1e-5f) << "the wire points meet: no wire at rest";
}
