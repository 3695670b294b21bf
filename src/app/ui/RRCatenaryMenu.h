// The mast page: linking to another mast in the view, unlinking, the connect mode.
#pragma once

#include "ui/RREntityMenu.h"

class QCheckBox;
class QPushButton;
class QToolButton;
class TRREntityModifier;

class TCatenaryMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TCatenaryMenu(QWidget* parent);
  ~TCatenaryMenu() override;

  QPushButton* LinkBtn;
  QToolButton* UnlinkBtn;
  QCheckBox* ConnectModeBox;
  TRREntityModifier* Modifier() const { return FModifier; }

  void Message(uint32_t message, TRREntity* entity) override;

 protected:
  void Attached() override;
  void Hidden() override;
  void Refresh() override;

 private:
  void LinkToggled(bool on);
  TRREntityModifier* FModifier = nullptr;
};
