// The group page.
#include "ui/RRGroupMenu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/RREntityGroup.h"
#include "core/RREntityManager.h"
#include "scenery/RRPanel.h"
#include "track/RRTrack.h"
#include "track/RRTrackModifier.h"
#include "ui/RRTrackMenu.h"

namespace {

// The track pieces anywhere below node, depth first, turntables left out.
void CollectTracks(TKXNode& node, std::vector<TRRTrack*>& tracks) {
  for (int32_t i = 0; i < node.ChildCount(); ++i) {
    TKXNode* child = node.Child(i);
    auto* track = dynamic_cast<TRRTrack*>(child);
    // A turntable track is left out here, and as it is still a track, the next line does not
    // descend into it either.
    if (track && !dynamic_cast<TRRTurntableTrack*>(track)) tracks.push_back(track);
    // Only entities that are not tracks are searched further, so nested groups are covered but
    // nothing below a track is.
    if (dynamic_cast<TRREntity*>(child) && !track) CollectTracks(*child, tracks);
  }
}

}  // namespace

TEntityGroupMenu::TEntityGroupMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(new QLabel("Name", this), 0, 0);
  grid->addWidget(AddNameEdit(this), 0, 1);
  FBedHeading = Heading("Gleiseigenschaften", this);
  grid->addWidget(FBedHeading, 1, 0, 1, 2);
  BedBox = new QCheckBox("Gleisbettung", this);
  BedBox->setObjectName("BedBox");
  grid->addWidget(BedBox, 2, 0, 1, 2);
  FModeHeading = Heading("Aktive Gleismodifikation", this);
  grid->addWidget(FModeHeading, 0, 2);
  ModeBox = new QComboBox(this);
  ModeBox->setObjectName("ModeBox");
  grid->addWidget(ModeBox, 1, 2);
  FTerrainHeading = Heading("Terrainanpassung", this);
  grid->addWidget(FTerrainHeading, 2, 2);
  AdaptBtn = new QPushButton("Anpassen", this);
  AdaptBtn->setObjectName("AdaptBtn");
  grid->addWidget(AdaptBtn, 3, 2, Qt::AlignLeft);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(4, 1);
  // Uses clicked, which only user action emits, so Refresh setting the box never changes the
  // tracks. Clicking a grey box moves it on to checked, so a mixed group first gets beds
  // everywhere; the next click removes them all.
  connect(BedBox, &QCheckBox::clicked, this, [this] {
    // Once set by the user the box is only on or off; grey was the members' mixed state.
    BedBox->setTristate(false);
    const bool on = BedBox->checkState() != Qt::Unchecked;
    for (TRRTrack* track : MemberTracks()) track->SetHasBed(on);
  });
  connect(ModeBox, &QComboBox::currentIndexChanged, this, &TEntityGroupMenu::ModeChanged);
  connect(AdaptBtn, &QPushButton::clicked, this, [this] {
    if (!FEntity || !FEntity->Manager) return;
    std::vector<TRRTrack*> tracks;
    // Terrain adaption takes tracks at any depth without turntables, whereas the bed box acts on
    // direct members only, turntables included.
    CollectTracks(*FEntity, tracks);
    AdaptTerrain(tracks, PanelTerrains(*FEntity->Manager));
  });
}

TEntityGroupMenu::~TEntityGroupMenu() {
  // A modifier may still be in place if the page is destroyed while showing an entity.
  FreePageModifier(FEntity, FModifier);
}

// Direct children only, in child order; empty when no entity is attached.
std::vector<TRRTrack*> TEntityGroupMenu::MemberTracks() const {
  std::vector<TRRTrack*> tracks;
  if (FEntity)
    for (int32_t i = 0; i < FEntity->ChildCount(); ++i)
      if (auto* track = dynamic_cast<TRRTrack*>(FEntity->Child(i))) tracks.push_back(track);
  return tracks;
}

// Fits the page to the newly attached entity, which must not be null here. The controls'
// visibility is settled first, then the bed state, and last the modification mode, which may
// install a modifier.
void TEntityGroupMenu::Attached() {
  const bool selection = dynamic_cast<TRRSelectionGroup*>(FEntity) != nullptr;
  if (selection) {
    // A selection has no name of its own to edit. The blocker keeps this fixed title from being
    // signalled as a name change.
    const QSignalBlocker block(FNameEdit);
    FNameEdit->setText("Mehrfachselektion");
  }
  FNameEdit->setEnabled(!selection);
  FNameEdit->setReadOnly(!selection && dynamic_cast<TRRStaticGroup*>(FEntity));
  bool offerModes = false;
  // One suitable direct member is enough: a selection of three switches and one single-route track
  // still offers the modes.
  if (selection)
    for (TRRTrack* track : MemberTracks())
      offerModes =
          offerModes || (track->RouteCount() == 1 && !dynamic_cast<TRRTurntableTrack*>(track));
  ModeBox->setVisible(offerModes);
  FModeHeading->setVisible(offerModes);
  const bool tracks = !MemberTracks().empty();
  BedBox->setVisible(tracks);
  FBedHeading->setVisible(tracks);
  std::vector<TRRTrack*> below;
  CollectTracks(*FEntity, below);
  AdaptBtn->setVisible(!below.empty());
  FTerrainHeading->setVisible(!below.empty());
  Refresh();
  if (!offerModes) return;
  // Clearing and filling move the current index, and each move would run ModeChanged. With signals
  // blocked it runs just once, by the explicit call at the end.
  const QSignalBlocker block(ModeBox);
  ModeBox->clear();
  ModeBox->addItem("Keine", int(TRRTrackModifier::mdNone));
  ModeBox->addItem("Biegen", int(TRRTrackModifier::mdBendChain));
  ModeBox->addItem("Anstellen", int(TRRTrackModifier::mdRaiseChain));
  // The last used mode is taken up again if this list has it; otherwise the first entry, no
  // modification, is chosen.
  const int remembered = ModeBox->findData(int(TRRTrackModifier::LastMode));
  ModeBox->setCurrentIndex(remembered >= 0 ? remembered : 0);
  ModeChanged();
}

// Derives the box from the direct members: with 5 tracks, 0 beds give unchecked, 5 checked and 2
// grey. The third state is enabled only while mixed, so that clicks otherwise just switch between
// on and off.
void TEntityGroupMenu::Refresh() {
  const std::vector<TRRTrack*> tracks = MemberTracks();
  int bedded = 0;
  for (TRRTrack* track : tracks) bedded += track->HasBed;
  const QSignalBlocker block(BedBox);
  const bool mixed = bedded > 0 && bedded < static_cast<int>(tracks.size());
  BedBox->setTristate(mixed);
  BedBox->setCheckState(mixed ? Qt::PartiallyChecked : bedded > 0 ? Qt::Checked : Qt::Unchecked);
}

void TEntityGroupMenu::Shown() {
  // Puts back the modifier that Hidden freed, using the mode still chosen in the box. Attached may
  // already have installed one, hence the first test. isVisibleTo asks whether the box is offered
  // on this page, even if the page itself is not on screen yet.
  if (!FModifier && ModeBox->isVisibleTo(this) && ModeBox->count() > 0) ModeChanged();
}

void TEntityGroupMenu::Hidden() {
  FreePageModifier(FEntity, FModifier);
}

void TEntityGroupMenu::ModeChanged() {
  // The old modifier goes first, so the page has at most one on the entity at a time; choosing no
  // modification ends there.
  FreePageModifier(FEntity, FModifier);
  const int mode = ModeBox->currentData().toInt();
  if (!FEntity || mode == TRRTrackModifier::mdNone) return;
  // Remembered as well as pushed, because the page has to free it again on a mode change, on
  // hiding and on destruction.
  FModifier = new TRRTrackModifier(FEntity, static_cast<uint8_t>(mode));
  FEntity->PushModifier(FModifier);
}
