// The entity menu and the conventions its pages share.
#include "ui/RREntityMenu.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QToolButton>
#include <cmath>

#include "core/RREntity.h"
#include "core/RREntityManager.h"
#include "project/RRGlobal.h"
#include "ui/RRCameraMenu.h"
#include "ui/RRCatenaryMenu.h"
#include "ui/RRGroupMenu.h"
#include "ui/RRLightMenu.h"
#include "ui/RRModelMenu.h"
#include "ui/RRPanelMenu.h"
#include "ui/RRPanelTerrainMenu.h"
#include "ui/RRPrimitiveMenu.h"
#include "ui/RRTrackMenu.h"
#include "ui/RRTransformationMenu.h"
#include "ui/RRVehicleMenu.h"

namespace {

// Converts values to text and back, gives property pages their common base, and hosts the pages of
// the selected entity. SetEntity asks the entity for its menu classes, makes a page and a tab
// button for those it knows and sends Attach; ShowPage swaps pages with Hide and Show, and
// Broadcast passes other messages on. An entity can be freed while its pages are still up, so the
// menu keeps the manager and the ID and checks both before a page may touch it.
QString FormatDecimals(double value, int decimals) {
  // The user's decimal separator, but no grouping: fields are read back as typed numbers.
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  QString text = locale.toString(value, 'f', decimals);
  const QChar point = locale.decimalPoint().front();
  // Zeros are cut only behind a separator, so "100" stays whole. "2,500" becomes "2,5", and "3,00"
  // becomes "3," and then "3".
  if (text.contains(point)) {
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith(point)) text.chop(1);
  }
  // A small negative value can round to nothing: -0.04 with one decimal gives "-0.0", which the
  // trimming turns into "-0".
  if (text == "-0") text = "0";
  return text;
}

// The tab buttons' glyphs by page class: properties, transformation, painting, heights.
QIcon PageGlyph(std::string_view menuClass) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 1.5));
  if (menuClass == "TTransformationMenu") {
    p.drawLine(8, 1, 8, 15);
    p.drawLine(1, 8, 15, 8);
    p.drawLine(8, 1, 5, 4);
    p.drawLine(8, 1, 11, 4);
    p.drawLine(15, 8, 12, 5);
    p.drawLine(15, 8, 12, 11);
  } else if (menuClass == "TPanelTextureMenu") {
    p.setBrush(QColor(0x70, 0xB0, 0x50));
    p.drawEllipse(QRectF(2, 2, 12, 12));
  } else if (menuClass == "TPanelHeightMenu") {
    p.drawPolyline(QPolygonF(
        {QPointF(1, 14), QPointF(6, 5), QPointF(9, 10), QPointF(11, 7), QPointF(15, 14)}));
  } else {
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    p.drawLine(5, 6, 11, 6);
    p.drawLine(5, 9, 11, 9);
  }
  return QIcon(pixmap);
}

QIcon LockGlyph() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 1.5));
  // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse.
  p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
  p.setBrush(QColor(0xE0, 0xB0, 0x30));
  p.drawRect(QRectF(2.5, 7.5, 11, 7));
  return QIcon(pixmap);
}

}  // namespace

int LengthDecimals() {
  const TRRGlobal* global = TRRGlobal::Instance();
  static const int decimals[] = {1, 2, 3, 4, 3};
  // A missing TRRGlobal counts as unit 0, and a unit outside the table also gets 1 decimal.
  const int unit = global ? global->LengthUnit : 0;
  return unit >= 0 && unit < 5 ? decimals[unit] : 1;
}

QString FormatLength(float cm) {
  const TRRGlobal* global = TRRGlobal::Instance();
  // Without a TRRGlobal the factor 10 turns centimetres into millimetres: 2.5 reads as "25".
  return FormatDecimals(double(cm) * (global ? global->LengthFactor : 10.0f), LengthDecimals());
}

QString FormatAngle(float radians) {
  const TRRGlobal* global = TRRGlobal::Instance();
  // 57.29578 is 180 divided by pi, so without a TRRGlobal the angle 1.5707964 reads as "90".
  const float factor = global ? global->AngleFactor : 57.29578f;
  return FormatDecimals(double(radians) * factor, global && global->AngleUnit == 1 ? 3 : 2);
}

QString FormatScale(float value) {
  return FormatDecimals(value, 3);
}

bool ParseNumber(const QString& text, float& value) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
  bool ok = false;
  // The user's notation goes first and the C notation is the fallback. With a German locale "1,5"
  // is read here, while "1.5" fails and is read by the next line. The caller's value is written
  // only on success.
  double v = QLocale().toDouble(trimmed, &ok);
  if (!ok) v = QLocale::c().toDouble(trimmed, &ok);
  // Beyond float's range a value is not a length or an angle anyone typed on purpose.
  if (!ok || !std::isfinite(v) || std::fabs(v) > 1e30) return false;
  value = static_cast<float>(v);
  return true;
}

// ---- The numeric field

TRRNumberEdit::TRRNumberEdit(QWidget* parent) : QLineEdit(parent) {
  setMaximumWidth(80);
}

void TRRNumberEdit::SetValueText(const QString& text) {
  // setText would move the cursor and clear the selection and the undo history, so an equal text
  // is left alone. The flag is cleared separately because the user may have typed exactly this
  // text.
  if (text != this->text()) setText(text);
  setModified(false);
}

void TRRNumberEdit::keyPressEvent(QKeyEvent* event) {
  // Enter is not passed on to QLineEdit, so this field does not emit returnPressed; listeners have
  // to use Committed.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Commit();
    selectAll();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TRRNumberEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  Commit();
}

void TRRNumberEdit::Commit() {
  if (!isModified()) return;
  // Cleared before the signal: if a handler takes the focus away, focusOutEvent calls Commit again
  // and must find nothing left to do.
  setModified(false);
  emit Committed();
}

// ---- The page base

TRRPropertyPage::TRRPropertyPage(QWidget* parent) : QWidget(parent) {
  setMinimumSize(450, 150);
}

// Attached and Hidden are called without a test of the entity, so overrides must cope with a null
// FEntity; the other reactions can rely on it. Unknown messages are ignored, which lets derived
// pages call this first and then handle their own.
void TRRPropertyPage::Message(uint32_t message, TRREntity* entity) {
  switch (message) {
    case RRPageMessage::Attach:
      FEntity = entity;
      if (FNameEdit && FEntity) {
        const QSignalBlocker block(FNameEdit);
        FNameEdit->setText(QString::fromStdString(FEntity->Name));
      }
      Attached();
      break;
    case RRPageMessage::UnitsChanged:
      if (FEntity) UnitsChanged();
      break;
    case RRPageMessage::Show:
      if (FEntity) Shown();
      break;
    case RRPageMessage::Hide:
      Hidden();
      break;
    case RRPageMessage::Refresh:
      // A field the user is typing in is not rewritten, as that would move the cursor.
      if (FNameEdit && FEntity && !FNameEdit->hasFocus()) {
        const QSignalBlocker block(FNameEdit);
        FNameEdit->setText(QString::fromStdString(FEntity->Name));
      }
      if (FEntity) Refresh();
      break;
    default:
      break;
  }
}

QLineEdit* TRRPropertyPage::AddNameEdit(QWidget* parent) {
  FNameEdit = new QLineEdit(parent);
  FNameEdit->setObjectName("NameEdit");
  // textEdited comes only from the user's input, so filling the field by code does not write the
  // name back.
  connect(FNameEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (FEntity) FEntity->SetName(text.toStdString());
  });
  connect(FNameEdit, &QLineEdit::returnPressed, FNameEdit, &QLineEdit::selectAll);
  return FNameEdit;
}

QLabel* TRRPropertyPage::Heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// The names must match those from GetMenuClass letter for letter. The parent owns the new page.
TRRPropertyPage* CreatePropertyPage(std::string_view menuClass, QWidget* parent) {
  if (menuClass == "TTransformationMenu") return new TTransformationMenu(parent);
  if (menuClass == "TTrackMenu") return new TTrackMenu(parent);
  if (menuClass == "TPanelMenu") return new TPanelMenu(parent);
  if (menuClass == "TModelMenu") return new TModelMenu(parent);
  if (menuClass == "TLightMenu") return new TLightMenu(parent);
  if (menuClass == "TTrackVehicleMenu") return new TTrackVehicleMenu(parent);
  if (menuClass == "TCameraMenu") return new TCameraMenu(parent);
  if (menuClass == "TPrimitiveMenu") return new TPrimitiveMenu(parent);
  if (menuClass == "TVehicleBuildingMenu") return new TVehicleBuildingMenu(parent);
  if (menuClass == "TCatenaryMenu") return new TCatenaryMenu(parent);
  if (menuClass == "TEntityGroupMenu") return new TEntityGroupMenu(parent);
  if (menuClass == "TPanelTextureMenu") return new TPanelTextureMenu(parent);
  if (menuClass == "TPanelHeightMenu") return new TPanelHeightMenu(parent);
  return nullptr;
}

// ---- The entity menu

void PaintSubMenuSurface(QWidget& widget) {
  QPainter p(&widget);
  // The title strip: grey fading to near black over 22 rows, white edges.
  for (int i = 0; i < 22; ++i) {
    // Row 0 gets 150, row 11 gets 150 - 62.5 = 87.5, rounded to 88, and row 21 gets 31.
    const int level = static_cast<int>(std::nearbyint(150 - 125.0 * i / 22));
    p.setPen(QColor(level, level, level));
    p.drawLine(0, i, widget.width() - 1, i);
  }
  p.fillRect(0, 0, 3, 22, Qt::white);
  p.fillRect(widget.width() - 3, 0, 3, 22, Qt::white);
  p.fillRect(0, 22, widget.width(), widget.height() - 22, widget.palette().window());
}

TEntityMenu::TEntityMenu(QWidget* parent) : QWidget(parent) {
  setObjectName("EntityMenu");
  resize(450, 180);
  setMinimumSize(450, 180);
  FTitle = new QLabel(RREntityMenuText::Title, this);
  FTitle->setObjectName("TitleLbl");
  QFont font = FTitle->font();
  font.setBold(true);
  font.setPointSize(10);
  FTitle->setFont(font);
  FTitle->setStyleSheet("color: white; background: transparent;");
  FTitle->move(16, 3);
  FTitle->adjustSize();
  FHint = new QLabel(RREntityMenuText::Hint, this);
  FHint->setObjectName("HintLbl");
  FHint->move(32, 60);
  FHint->adjustSize();
  FLockedBtn = new QToolButton(this);
  FLockedBtn->setObjectName("LockedBtn");
  FLockedBtn->setCheckable(true);
  FLockedBtn->setAutoRaise(true);
  FLockedBtn->setIcon(LockGlyph());
  FLockedBtn->setToolTip(RREntityMenuText::LockHint);
  FLockedBtn->setGeometry(416, 0, 24, 22);
  FLockedBtn->hide();
  connect(FLockedBtn, &QToolButton::toggled, this, [this](bool on) {
    // Setting the button to the state the entity already has writes nothing.
    if (FEntity && FEntity->IsLocked() != on) FEntity->SetLocked(on);
  });
}

TEntityMenu::~TEntityMenu() {
  FBuilding = true;
  ClearPages();
}

bool TEntityMenu::EntityAlive() const {
  // FEntity may point to freed memory, so it is only compared and not dereferenced. The stored ID
  // is looked up instead; another entity at the same address has its own ID and does not pass. The
  // manager itself must still exist.
  return FEntity && FManager && FManager->EntityByID(FEntityID) == FEntity;
}

void TEntityMenu::ClearPages() {
  const bool alive = EntityAlive();
  for (TPage& page : FPages) {
    // Must come before Hide: the page's Hidden handler then finds a null entity and not a freed
    // one.
    if (!alive) page.Page->Forget();
    page.Page->Message(RRPageMessage::Hide, nullptr);
    delete page.Button;
    delete page.Page;
  }
  FPages.clear();
  FCurrent = -1;
}

void TEntityMenu::SetEntity(TRREntity* entity) {
  FBuilding = true;
  ClearPages();
  FEntity = entity;
  // Stored now, because neither can be read from the entity once it is freed.
  FManager = entity ? entity->Manager : nullptr;
  FEntityID = entity ? entity->ID : 0;
  if (entity) {
    std::string_view menuClass;
    int x = FTitle->x() + FTitle->width() + 10;
    for (int32_t i = 0; entity->GetMenuClass(i, menuClass); ++i) {
      TRRPropertyPage* page = CreatePropertyPage(menuClass, this);
      if (!page) continue;
      // Counts the pages made, not the menu classes asked for. If the second class has no page,
      // the third one gets index 1, which is its place in FPages.
      const int index = static_cast<int>(FPages.size());
      page->setObjectName(QString::fromUtf8(menuClass.data(), int(menuClass.size())));
      auto* button = new QToolButton(this);
      button->setObjectName(QString("PageBtn%1").arg(index));
      button->setCheckable(true);
      button->setAutoExclusive(true);
      button->setAutoRaise(true);
      button->setIcon(PageGlyph(menuClass));
      button->setStyleSheet("color: white;");
      button->setGeometry(x, 0, 24, 22);
      button->show();
      // Button width plus gap: each tab starts 29 pixels after the one before.
      x += 24 + 5;
      connect(button, &QToolButton::clicked, this, [this, index] { ShowPage(index); });
      page->setGeometry(0, 22, width(), height() - 22);
      page->hide();
      FPages.push_back({button, page});
      page->Message(RRPageMessage::Attach, entity);
    }
    const QSignalBlocker block(FLockedBtn);
    FLockedBtn->setChecked(entity->IsLocked());
  }
  FLockedBtn->setVisible(entity != nullptr);
  FLockedBtn->move(width() - 34, 0);
  FHint->setVisible(FPages.empty());
  // Cleared once all pages stand but before ShowPage, so that broadcasts caused by showing the
  // first page get through.
  FBuilding = false;
  if (!FPages.empty()) ShowPage(0);
}

void TEntityMenu::ShowPage(int index) {
  if (index < 0 || index >= PageCount()) return;
  for (int i = 0; i < PageCount(); ++i) {
    if (i == index) continue;
    // The other pages are told to hide before the chosen one is shown, so a tool they hold is
    // given up first. Pages that were not visible get the message too.
    FPages[size_t(i)].Page->Message(RRPageMessage::Hide, nullptr);
    FPages[size_t(i)].Page->hide();
  }
  TPage& page = FPages[size_t(index)];
  FCurrent = index;
  page.Page->setGeometry(0, 22, width(), height() - 22);
  page.Page->raise();
  page.Page->show();
  page.Page->Message(RRPageMessage::Show, nullptr);
  // Needed when the call comes from code, as in SetEntity. setChecked does not emit clicked, so
  // ShowPage is not entered again.
  page.Button->setChecked(true);
}

void TEntityMenu::Broadcast(uint32_t message, TRREntity* entity) {
  if (FBuilding) return;
  // An undo may free the entity shown before the selection change arrives: its pages go.
  if (FEntity && !EntityAlive()) return SetEntity(nullptr);
  if (message == RRPageMessage::Refresh && FEntity) {
    const QSignalBlocker block(FLockedBtn);
    FLockedBtn->setChecked(FEntity->IsLocked());
  }
  // A page's handler may change the selection and so free the pages: walk by index.
  for (size_t i = 0; i < FPages.size(); ++i) FPages[i].Page->Message(message, entity);
}

void TEntityMenu::paintEvent(QPaintEvent*) {
  PaintSubMenuSurface(*this);
}
