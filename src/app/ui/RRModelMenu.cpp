// The model page.
#include "ui/RRModelMenu.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

#include "scenery/RRModel.h"

// Edits a model's name and animation switch: the box writes straight to the attached entity, while
// attaching and refreshing copy the entity's state back into the box.
TModelMenu::TModelMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(new QLabel("Name", this), 0, 0);
  grid->addWidget(AddNameEdit(this), 0, 1);
  FHeading = Heading("Eigenschaften", this);
  grid->addWidget(FHeading, 1, 0, 1, 2);
  AnimationBox = new QCheckBox("Animation", this);
  AnimationBox->setObjectName("AnimationBox");
  grid->addWidget(AnimationBox, 2, 0, 1, 2);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(3, 1);
  connect(AnimationBox, &QCheckBox::toggled, this, [this](bool on) {
    if (auto* model = dynamic_cast<TRRModel*>(FEntity)) model->SetEnableAnimation(on);
  });
}

void TModelMenu::Attached() {
  auto* model = dynamic_cast<TRRModel*>(FEntity);
  // Without an entity, or with one that is no model, the cast gives null and the heading and box
  // are hidden as for a model without animation.
  const bool animated = model && model->HasAnimation;
  FHeading->setVisible(animated);
  AnimationBox->setVisible(animated);
  Refresh();
}

void TModelMenu::Refresh() {
  if (auto* model = dynamic_cast<TRRModel*>(FEntity)) {
    // Without the blocker, setChecked could emit toggled and write the value back into the model.
    const QSignalBlocker block(AnimationBox);
    AnimationBox->setChecked(model->AnimationEnabled());
  }
}
