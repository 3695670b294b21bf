// The track page.
#include "ui/RRTrackMenu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "core/RREntityManager.h"
#include "scenery/RRPanel.h"
#include "track/RRTrack.h"
#include "track/RRTrackModifier.h"

// Fills the track page for the attached track and keeps one modifier on that track's stack for the
// mode chosen in the combo box. Attached builds the mode list and calls ModeChanged, which swaps
// the old modifier for a new one; Hidden and the destructor take it away again, and Shown puts it
// back. All removal goes through FreePageModifier, which looks the pointer up in the entity's
// stack before deleting, because the entity may have freed it already. It nulls the page's pointer
// in either case.
void FreePageModifier(TRREntity* entity, TRREntityModifier*& modifier) {
  if (!modifier) return;
  if (entity)
    for (int32_t i = 0; i < entity->ModifierCount(); ++i)
      if (entity->Modifier(i) == modifier) {
        entity->RemoveModifier(modifier);
        delete modifier;
        break;
      }
  modifier = nullptr;
}

TTrackMenu::TTrackMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(new QLabel("Name", this), 0, 0);
  grid->addWidget(AddNameEdit(this), 0, 1);
  grid->addWidget(Heading("Gleiseigenschaften", this), 1, 0, 1, 2);
  BedBox = new QCheckBox("Gleisbettung", this);
  BedBox->setObjectName("BedBox");
  grid->addWidget(BedBox, 2, 0, 1, 2);
  DescLbl = new QLabel(this);
  DescLbl->setObjectName("DescLbl");
  DescLbl->setWordWrap(true);
  grid->addWidget(DescLbl, 3, 0, 1, 2);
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
  connect(BedBox, &QCheckBox::toggled, this, [this](bool on) {
    if (auto* track = dynamic_cast<TRRTrack*>(FEntity)) track->SetHasBed(on);
  });
  connect(ModeBox, &QComboBox::currentIndexChanged, this, &TTrackMenu::ModeChanged);
  connect(AdaptBtn, &QPushButton::clicked, this, [this] {
    auto* track = dynamic_cast<TRRTrack*>(FEntity);
    if (track && track->Manager) AdaptTerrain({track}, PanelTerrains(*track->Manager));
  });
}

TTrackMenu::~TTrackMenu() {
  FreePageModifier(FEntity, FModifier);
}

void TTrackMenu::Attached() {
  auto* track = dynamic_cast<TRRTrack*>(FEntity);
  if (!track) return;
  Refresh();
  DescLbl->setText(QString::fromStdString(track->TrackSystem + " - " + track->DescriptionText));
  const bool turntable = dynamic_cast<TRRTurntableTrack*>(track) != nullptr;
  for (QWidget* w : {static_cast<QWidget*>(ModeBox), static_cast<QWidget*>(FModeHeading),
                     static_cast<QWidget*>(FTerrainHeading), static_cast<QWidget*>(AdaptBtn)})
    w->setVisible(!turntable);
  if (turntable) return;
  // Filling an empty combo box changes its current index, which would run ModeChanged on a
  // half-built list. The signals stay blocked, and ModeChanged is called once by hand at the end.
  const QSignalBlocker block(ModeBox);
  ModeBox->clear();
  ModeBox->addItem("Keine", int(TRRTrackModifier::mdNone));
  if (dynamic_cast<TRRFlexibleTrack*>(track))
    ModeBox->addItem("Flexgleis biegen", int(TRRTrackModifier::mdBendFlex));
  ModeBox->addItem("Biegen", int(TRRTrackModifier::mdBendChain));
  ModeBox->addItem("Anstellen", int(TRRTrackModifier::mdRaiseChain));
  // findData gives -1 when the remembered mode is not offered here, as with mdBendFlex on a track
  // that is not flexible; the choice then falls back to index 0, "Keine".
  const int remembered = ModeBox->findData(int(TRRTrackModifier::LastMode));
  ModeBox->setCurrentIndex(remembered >= 0 ? remembered : 0);
  ModeChanged();
}

void TTrackMenu::Shown() {
  // Back on the page: its chosen tool works again.
  if (!FModifier && ModeBox->isVisibleTo(this) && ModeBox->count() > 0) ModeChanged();
}

void TTrackMenu::Hidden() {
  // ModeBox keeps its choice, from which Shown rebuilds the modifier.
  FreePageModifier(FEntity, FModifier);
}

void TTrackMenu::Refresh() {
  if (auto* track = dynamic_cast<TRRTrack*>(FEntity)) {
    // Without the blocker, showing the track's state would fire toggled and write it back through
    // SetHasBed.
    const QSignalBlocker block(BedBox);
    BedBox->setChecked(track->HasBed);
  }
}

void TTrackMenu::ModeChanged() {
  // The old modifier goes before the new one is pushed, so the page never has two on the stack;
  // choosing "Keine" ends after this step.
  FreePageModifier(FEntity, FModifier);
  const int mode = ModeBox->currentData().toInt();
  if (!FEntity || mode == TRRTrackModifier::mdNone) return;
  FModifier = new TRRTrackModifier(FEntity, static_cast<uint8_t>(mode));
  FEntity->PushModifier(FModifier);
}
