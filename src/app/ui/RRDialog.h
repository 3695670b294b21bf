// The look every modal dialog of the program shares: a white strip 60 pixels high with a bold
// title and a one-line description, a line below it, the dialog's own controls underneath; F1 and
// the title bar's help button open the dialog's help topic.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QVBoxLayout;

class TRRDialog : public QDialog {
  Q_OBJECT
 public:
  // helpTopic: a path below the help folder ("HTML/Fenster/Einstellungen.htm").
  TRRDialog(QWidget* parent, const QString& title, const QString& description,
            const QString& helpTopic);

  // Where the dialog puts its controls.
  QVBoxLayout* BodyLayout() const { return FBody; }
  QLabel* TitleLbl() const { return FTitle; }
  QLabel* DescLbl() const { return FDesc; }
  const QString& HelpTopic() const { return FHelpTopic; }
  void ShowHelp();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QLabel* FTitle;
  QLabel* FDesc;
  QVBoxLayout* FBody;
  QString FHelpTopic;
};
