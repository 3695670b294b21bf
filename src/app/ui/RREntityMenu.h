// The properties of the selection: the entity menu with its lock and tab buttons, the base of
// every property page, and what the pages share (value formats, the numeric field).
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/RRPropertyPages.h"

class QLabel;
class QToolButton;
class TRREntity;
class TRREntityManager;

namespace RREntityMenuText {
inline constexpr const char* Title = "Eigenschaften";
inline constexpr const char* Hint = "Objekt(e) selektieren, um die Eigenschaften zu bearbeiten.";
inline constexpr const char* LockHint = "Setzt das Objekt in der Szene fest";
}  // namespace RREntityMenuText

// Internal lengths (cm) and angles (radians) as the user reads them: in the display unit, with
// at most the unit's decimals and no trailing zeros.
QString FormatLength(float cm);
QString FormatAngle(float radians);
// Scale values: at most three decimals.
QString FormatScale(float value);
// A typed number in the user's or the C notation; false for text, empty or non-finite input.
bool ParseNumber(const QString& text, float& value);
// The display unit's decimals (mm 1, cm 2, dm 3, m 4, inch 3).
int LengthDecimals();

// A numeric field of a page: it commits on Enter (and selects its text) or when it loses the
// focus, and only when its text was changed since it was last written.
class TRRNumberEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TRRNumberEdit(QWidget* parent);
  // Writes the text without marking the field modified.
  void SetValueText(const QString& text);

 signals:
  void Committed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Commit();
};

// A property page: a frame of its own class that hears the entity menu's messages.
class TRRPropertyPage : public QWidget {
  Q_OBJECT
 public:
  explicit TRRPropertyPage(QWidget* parent);
  // Attach stores the entity; every other message concerns the stored one.
  virtual void Message(uint32_t message, TRREntity* entity);
  TRREntity* Entity() const { return FEntity; }
  // The entity is gone (freed before the selection change reached the menu): the page must not
  // touch it, not even to take its tool back, which went with it.
  void Forget() { FEntity = nullptr; }

 protected:
  // The page's own reactions; Attach has already stored the entity.
  virtual void Attached() {}
  virtual void UnitsChanged() {}
  virtual void Shown() {}
  virtual void Hidden() {}
  virtual void Refresh() {}
  // A name field that writes the entity's name on every change (not recorded).
  QLineEdit* AddNameEdit(QWidget* parent);
  // A bold heading.
  static QLabel* Heading(const QString& text, QWidget* parent);

  TRREntity* FEntity = nullptr;
  QLineEdit* FNameEdit = nullptr;
};

// Makes the page of the class an entity names; null for a class this build has no page for.
TRRPropertyPage* CreatePropertyPage(std::string_view menuClass, QWidget* parent);

class TEntityMenu : public QWidget, public IRRPropertyPages {
  Q_OBJECT
 public:
  explicit TEntityMenu(QWidget* parent);
  ~TEntityMenu() override;

  // Frees the pages and builds the selection's (none: the hint).
  void SetEntity(TRREntity* entity);
  TRREntity* Entity() const { return FEntity; }
  void ShowPage(int index);
  int PageCount() const { return static_cast<int>(FPages.size()); }
  TRRPropertyPage* Page(int index) const { return FPages[static_cast<size_t>(index)].Page; }
  QToolButton* TabButton(int index) const { return FPages[static_cast<size_t>(index)].Button; }
  int CurrentPage() const { return FCurrent; }

  // IRRPropertyPages
  void Broadcast(uint32_t message, TRREntity* entity) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct TPage {
    QToolButton* Button;
    TRRPropertyPage* Page;
  };
  void ClearPages();
  // Whether the entity shown is still registered with its manager.
  bool EntityAlive() const;

  TRREntity* FEntity = nullptr;
  TRREntityManager* FManager = nullptr;
  int32_t FEntityID = 0;
  std::vector<TPage> FPages;
  int FCurrent = -1;
  QLabel* FTitle;
  QLabel* FHint;
  QToolButton* FLockedBtn;
  // Broadcasts may arrive while a page is being built or torn down: they wait for neither.
  bool FBuilding = false;
};

// Draws the title strip and background behind a sub-menu (the catalog and the entity menu).
void PaintSubMenuSurface(QWidget& widget);
