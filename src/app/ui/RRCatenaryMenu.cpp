// The mast page.
#include "ui/RRCatenaryMenu.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "scenery/RRCatenary.h"
#include "ui/RRTrackMenu.h"

// Lets the user link the attached mast to another one and undo the link. Checking LinkBtn creates
// a modifier for the mast and unchecking frees it, so the button's state and FModifier have to
// change together. Code that unchecks the button itself blocks its signal and frees the modifier
// directly. The connect mode is a static flag of TRRCatenary, so it outlives the page.
TCatenaryMenu::TCatenaryMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(new QLabel("Name", this), 0, 0);
  grid->addWidget(AddNameEdit(this), 0, 1, 1, 2);
  grid->addWidget(Heading("Kabelverbindung", this), 1, 0, 1, 3);
  LinkBtn = new QPushButton("Verbinden mit...", this);
  LinkBtn->setObjectName("LinkBtn");
  LinkBtn->setCheckable(true);
  grid->addWidget(LinkBtn, 2, 0, 1, 2, Qt::AlignLeft);
  UnlinkBtn = new QToolButton(this);
  UnlinkBtn->setObjectName("UnlinkBtn");
  UnlinkBtn->setText("X");
  UnlinkBtn->setToolTip("Verbindung lösen");
  grid->addWidget(UnlinkBtn, 2, 2, Qt::AlignLeft);
  ConnectModeBox = new QCheckBox("Verbindungsmodus", this);
  ConnectModeBox->setObjectName("ConnectModeBox");
  grid->addWidget(ConnectModeBox, 3, 0, 1, 3);
  auto* hint =
      new QLabel("Ermöglicht die Verbindung mehrerer Oberleitungen ohne Neuselektion.", this);
  hint->setWordWrap(true);
  grid->addWidget(hint, 4, 0, 1, 4);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(5, 1);
  connect(LinkBtn, &QPushButton::toggled, this, &TCatenaryMenu::LinkToggled);
  connect(ConnectModeBox, &QCheckBox::toggled, this,
          [](bool on) { TRRCatenary::ConnectMode = on; });
  connect(UnlinkBtn, &QToolButton::clicked, this, [this] {
    if (auto* mast = dynamic_cast<TRRCatenary*>(FEntity)) UnlinkMastAndIncoming(*mast);
    UnlinkBtn->hide();
  });
}

TCatenaryMenu::~TCatenaryMenu() {
  FreePageModifier(FEntity, FModifier);
}

void TCatenaryMenu::LinkToggled(bool on) {
  // Freed first in both directions, so that checking the button cannot leave an earlier modifier
  // behind.
  FreePageModifier(FEntity, FModifier);
  auto* mast = dynamic_cast<TRRCatenary*>(FEntity);
  if (on && mast) FModifier = TRRCatenaryModifier::Create(*mast, TRRCatenary::ConnectMode);
}

void TCatenaryMenu::Message(uint32_t message, TRREntity* entity) {
  TRRPropertyPage::Message(message, entity);
  if (!FEntity) return;
  if (message == RRPageMessage::PressConnect) {
    // Not blocked, so the toggled signal runs LinkToggled, which creates the modifier. If the
    // button is checked already, no signal comes and the running modifier stays.
    LinkBtn->setChecked(true);
  } else if (message == RRPageMessage::ReleaseConnect) {
    const QSignalBlocker block(LinkBtn);
    LinkBtn->setChecked(false);
    // The tool let go of itself with the click it took.
    FreePageModifier(FEntity, FModifier);
    // The mast may have a link by now, which decides whether UnlinkBtn is visible.
    Refresh();
  }
}

void TCatenaryMenu::Attached() {
  const QSignalBlocker block(ConnectModeBox);
  ConnectModeBox->setChecked(TRRCatenary::ConnectMode);
  Refresh();
}

void TCatenaryMenu::Hidden() {
  // Hide also reaches pages that were told to forget their entity, so this has to work with a null
  // FEntity.
  const QSignalBlocker block(LinkBtn);
  LinkBtn->setChecked(false);
  FreePageModifier(FEntity, FModifier);
}

void TCatenaryMenu::Refresh() {
  auto* mast = dynamic_cast<TRRCatenary*>(FEntity);
  UnlinkBtn->setVisible(mast && mast->LinkedMast());
}
