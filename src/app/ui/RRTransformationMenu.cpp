// The transformation page. Fields read z-up: "x" is world X, "y" world Z, "z" the height (Y).
#include "ui/RRTransformationMenu.h"

#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "core/RRCommand.h"
#include "core/RREntity.h"
#include "core/RREntityManager.h"
#include "project/RRGlobal.h"
#include "track/RRTrack.h"

namespace {

// The world axis behind a field.
constexpr int FieldAxis[3] = {0, 2, 1};

// The axis is a world index, 0 x, 1 y, 2 z; anything else also reads z. Callers pass
// FieldAxis[field], so field 1 reads z and field 2 reads y.
float Component(const TVector3& v, int axis) {
  return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// World units times this factor give the displayed length, so typed values are divided by it.
// Without a global it is 10, which goes with the "mm" that UnitsChanged then shows: 250 typed
// means 25 world units.
float LengthFactor() {
  const TRRGlobal* g = TRRGlobal::Instance();
  return g ? g->LengthFactor : 10.0f;
}
float AngleFactor() {
  const TRRGlobal* g = TRRGlobal::Instance();
  return g ? g->AngleFactor : 57.29578f;
}

// Bank, attitude and heading of an orientation (fields x, y, z).
void EulerAngles(const TQuaternion& q, float angles[3]) {
  // Computed in double from float components. A quarter turn about Y has y = w = 0.7071, so t is 0
  // and heading is atan2(1, 0), 1.5708 radians; FormatAngle gets that as the third value, for
  // field z.
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  const double t = x * y + z * w;
  double heading, bank;
  // t is half the sine of the attitude, so 0.5 and -0.5 are its poles at plus and minus 90
  // degrees. There heading and bank turn about the same axis and cannot be told apart: bank is set
  // to 0 and heading carries the whole turn.
  if (t == 0.5) {
    heading = 2 * std::atan2(x, w);
    bank = 0;
  } else if (t == -0.5) {
    heading = -2 * std::atan2(x, w);
    bank = 0;
  } else {
    heading = std::atan2(2 * y * w - 2 * x * z, 1 - 2 * y * y - 2 * z * z);
    bank = std::atan2(2 * x * w - 2 * y * z, 1 - 2 * x * x - 2 * z * z);
  }
  // Rounding can push the sum slightly past 1 or -1, where asin returns NaN; the clamp prevents
  // that.
  const double attitude = std::asin(std::clamp(2 * x * y + 2 * z * w, -1.0, 1.0));
  angles[0] = static_cast<float>(bank);
  angles[1] = static_cast<float>(attitude);
  angles[2] = static_cast<float>(heading);
}

// Call it after the change and the entity's Update, since CaptureAfter takes the end state here.
// The command itself must be built before the change. For an entity without a manager nothing is
// recorded and the command is freed on return.
void Record(TRREntity& entity, std::unique_ptr<TRRTransformCommand> command) {
  command->CaptureAfter();
  if (entity.Manager) entity.Manager->Host().RecordCommand(std::move(command));
}

}  // namespace

TTransformationMenu::TTransformationMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  grid->addWidget(Heading("Position", this), 0, 0, 1, 3);
  grid->addWidget(Heading("Rotation", this), 0, 4, 1, 3);
  const char* axes[3] = {"x:", "y:", "z:"};
  for (int i = 0; i < 3; ++i) {
    grid->addWidget(new QLabel(axes[i], this), i + 1, 0);
    PositionEdit[i] = new TRRNumberEdit(this);
    PositionEdit[i]->setObjectName(QString("PositionEdit%1").arg(QChar('X' + i)));
    grid->addWidget(PositionEdit[i], i + 1, 1);
    FPositionUnit[i] = new QLabel(this);
    grid->addWidget(FPositionUnit[i], i + 1, 2);
    grid->addWidget(new QLabel(axes[i], this), i + 1, 4);
    RotationEdit[i] = new TRRNumberEdit(this);
    RotationEdit[i]->setObjectName(QString("RotationEdit%1").arg(QChar('X' + i)));
    grid->addWidget(RotationEdit[i], i + 1, 5);
    FRotationUnit[i] = new QLabel(this);
    grid->addWidget(FRotationUnit[i], i + 1, 6);
    // A position field commits alone, so its index is captured by value. The rotation fields share
    // one handler without an index, because an orientation is rebuilt from all three angles.
    connect(PositionEdit[i], &TRRNumberEdit::Committed, this, [this, i] { PositionCommitted(i); });
    connect(RotationEdit[i], &TRRNumberEdit::Committed, this,
            &TTransformationMenu::RotationCommitted);
  }
  ResetBtn = new QToolButton(this);
  ResetBtn->setObjectName("ResetBtn");
  ResetBtn->setText("Reset");
  grid->addWidget(ResetBtn, 4, 5);
  connect(ResetBtn, &QToolButton::clicked, this, [this] {
    if (!FEntity) return;
    // Turning by the inverse of the current orientation cancels it; turning about the pivot keeps
    // that point where it is.
    FEntity->RotateAround(D3DXQuaternionInverse(FEntity->WorldOrientation), WorldPivot(), tsWorld);
    FEntity->Update(false);
    RefreshFields(true);
  });
  FScaleLabel = Heading("Skalierung", this);
  grid->addWidget(FScaleLabel, 0, 8);
  ScaleEdit = new TRRNumberEdit(this);
  ScaleEdit->setObjectName("ScaleEdit");
  grid->addWidget(ScaleEdit, 1, 8);
  ScaleBtn = new QToolButton(this);
  ScaleBtn->setObjectName("ScaleBtn");
  ScaleBtn->setPopupMode(QToolButton::InstantPopup);
  ScaleBtn->setArrowType(Qt::DownArrow);
  auto* menu = new QMenu(ScaleBtn);
  for (const TRRTrackWidth& width : TrackWidths) {
    // Copied out of the table entry so that the menu action holds its own value.
    const float factor = width.Scale;
    menu->addAction(QString::asprintf("%.3f - %s", factor, std::string(width.Name).c_str()), this,
                    [this, factor] {
                      // The choice takes the same path as typed text: rounded to three decimals,
                      // so 0.6667 becomes 0.667, written to the field and read back by
                      // ScaleCommitted. Setting the text from code clears a line edit's modified
                      // mark, hence the explicit call after it.
                      ScaleEdit->setText(FormatScale(std::nearbyint(factor * 1000) / 1000));
                      ScaleEdit->setModified(true);
                      ScaleCommitted();
                    });
  }
  ScaleBtn->setMenu(menu);
  grid->addWidget(ScaleBtn, 1, 9);
  connect(ScaleEdit, &TRRNumberEdit::Committed, this, &TTransformationMenu::ScaleCommitted);
  grid->setColumnStretch(3, 1);
  grid->setColumnStretch(7, 1);
  grid->setColumnStretch(10, 2);
  grid->setRowStretch(5, 1);
  FTimer = new QTimer(this);
  FTimer->setInterval(40);
  // Follows changes made to the entity elsewhere, 25 times a second while the page is shown.
  // Passing false spares the field that has the focus, or typing would be overwritten.
  connect(FTimer, &QTimer::timeout, this, [this] {
    if (FEntity) RefreshFields(false);
  });
}

// Dereferences FEntity unchecked, so an entity must be attached.
TVector3 TTransformationMenu::WorldPivot() const {
  return FEntity->TransformPoint(FEntity->Pivot, tsWorld);
}

void TTransformationMenu::Attached() {
  const bool scalable = FEntity->IsScalable();
  FScaleLabel->setVisible(scalable);
  ScaleEdit->setVisible(scalable);
  ScaleBtn->setVisible(scalable);
  UnitsChanged();
}

void TTransformationMenu::UnitsChanged() {
  const TRRGlobal* g = TRRGlobal::Instance();
  for (int i = 0; i < 3; ++i) {
    FPositionUnit[i]->setText(g ? QString::fromStdString(g->LengthUnitName) : "mm");
    FRotationUnit[i]->setText(g ? QString::fromStdString(g->AngleUnitName) : "°");
  }
  RefreshFields(true);
}

void TTransformationMenu::Shown() {
  FTimer->start();
  RefreshFields(true);
}

void TTransformationMenu::Hidden() {
  FTimer->stop();
}

void TTransformationMenu::Refresh() {
  RefreshFields(true);
}

// Needs an attached entity; the timer and the edit handlers test for one before they call. With
// all set, even the field being edited is overwritten, which is how a rejected or clamped entry
// returns to the real value.
void TTransformationMenu::RefreshFields(bool all) {
  FEntity->Update(false);
  const TVector3 pivot = WorldPivot();
  float angles[3];
  EulerAngles(FEntity->WorldOrientation, angles);
  for (int i = 0; i < 3; ++i) {
    if (all || !PositionEdit[i]->hasFocus())
      PositionEdit[i]->SetValueText(FormatLength(Component(pivot, FieldAxis[i])));
    if (all || !RotationEdit[i]->hasFocus()) RotationEdit[i]->SetValueText(FormatAngle(angles[i]));
  }
  // One component is enough because ScaleCommitted writes the same value to all three.
  if (all || !ScaleEdit->hasFocus()) ScaleEdit->SetValueText(FormatScale(FEntity->WorldScale.x));
}

void TTransformationMenu::PositionCommitted(int field) {
  if (!FEntity) return;
  float typed;
  if (ParseNumber(PositionEdit[field]->text(), typed)) {
    // The limit applies in world units after conversion: with a factor of 10, a typed 120000
    // becomes 12000 and is cut to 10000.
    const float value = std::clamp(typed / LengthFactor(), -10000.0f, 10000.0f);
    auto command = std::make_unique<TRRTransformCommand>(*FEntity);
    const int axis = FieldAxis[field];
    TVector3 delta{};
    // The field holds an absolute pivot coordinate while Translate takes an offset, so the
    // difference is applied, on this axis alone.
    const float d = value - Component(WorldPivot(), axis);
    (axis == 0 ? delta.x : axis == 1 ? delta.y : delta.z) = d;
    FEntity->Translate(delta, tsWorld);
    FEntity->Update(false);
    Record(*FEntity, std::move(command));
    FEntity->TransformFinished();
  }
  if (FEntity) RefreshFields(true);
}

void TTransformationMenu::RotationCommitted() {
  if (!FEntity) return;
  float a[3];
  bool ok = true;
  // One unreadable field rejects the whole rotation; the entity stays untouched and the fields are
  // refilled below.
  for (int i = 0; i < 3; ++i) ok = ParseNumber(RotationEdit[i]->text(), a[i]) && ok;
  if (ok) {
    for (float& v : a) v /= AngleFactor();
    auto command = std::make_unique<TRRTransformCommand>(*FEntity);
    // Read once and used for both turns, so that they share exactly the same centre.
    const TVector3 pivot = WorldPivot();
    // The typed angles are absolute, so the present orientation is cancelled before the new one is
    // applied. Both turns fall under one command and are recorded as a single step.
    FEntity->RotateAround(D3DXQuaternionInverse(FEntity->WorldOrientation), pivot, tsWorld);
    FEntity->Update(false);
    // The arguments are yaw, pitch and roll, about Y, X and Z. Field z therefore comes first, then
    // field x, then field y.
    FEntity->RotateAround(D3DXQuaternionRotationYawPitchRoll(a[2], a[0], a[1]), pivot, tsWorld);
    FEntity->Update(false);
    Record(*FEntity, std::move(command));
    FEntity->TransformFinished();
  }
  if (FEntity) RefreshFields(true);
}

void TTransformationMenu::ScaleCommitted() {
  if (!FEntity) return;
  float typed;
  if (ParseNumber(ScaleEdit->text(), typed)) {
    const float value = std::clamp(typed, 0.1f, 100.0f);
    auto command = std::make_unique<TRRTransformCommand>(*FEntity);
    // Scaling can move the pivot in the world, so its position is measured before and after and
    // the difference is taken back. For an unrotated entity at the origin with its pivot at x = 5,
    // going from scale 1 to 2 moves the pivot to 10, and the translation is -5.
    const TVector3 before = WorldPivot();
    FEntity->SetWorldScale({value, value, value});
    FEntity->Update(false);
    const TVector3 after = WorldPivot();
    FEntity->Translate({before.x - after.x, before.y - after.y, before.z - after.z}, tsWorld);
    FEntity->Update(false);
    Record(*FEntity, std::move(command));
    FEntity->TransformFinished();
  }
  if (FEntity) RefreshFields(true);
}
