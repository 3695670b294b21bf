// The shared dialog header and the help keys.
#include "ui/RRDialog.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "ui/RRHelpWindow.h"

// Stacks a header of fixed height, a separator and a body layout with stretch 1, so extra height
// goes to the controls a derived dialog adds. Both ways to ask for help are caught before QDialog
// handles them and end in ShowHelp, which uses the topic kept since construction.
TRRDialog::TRRDialog(QWidget* parent, const QString& title, const QString& description,
                     const QString& helpTopic)
    : QDialog(parent), FHelpTopic(helpTopic) {
  setWindowTitle(title);
  // Without this flag the title bar has no help button to send the event handled in event().
  setWindowFlag(Qt::WindowContextHelpButtonHint, true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName("Header");
  header->setFixedHeight(60);
  // The white set in the palette is painted only with this switched on; the labels inherit the
  // black text colour.
  header->setAutoFillBackground(true);
  QPalette palette = header->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  header->setPalette(palette);
  auto* headerLayout = new QVBoxLayout(header);
  headerLayout->setContentsMargins(12, 10, 12, 8);
  headerLayout->setSpacing(4);
  FTitle = new QLabel(title, header);
  FTitle->setObjectName("TitleLbl");
  QFont bold = FTitle->font();
  bold.setBold(true);
  FTitle->setFont(bold);
  FDesc = new QLabel(description, header);
  FDesc->setObjectName("DescLbl");
  FDesc->setContentsMargins(9, 0, 0, 0);
  headerLayout->addWidget(FTitle);
  headerLayout->addWidget(FDesc);
  headerLayout->addStretch();
  outer->addWidget(header);

  auto* line = new QFrame(this);
  line->setObjectName("Bevel");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  outer->addWidget(line);

  FBody = new QVBoxLayout();
  FBody->setContentsMargins(8, 8, 8, 8);
  outer->addLayout(FBody, 1);
}

void TRRDialog::ShowHelp() {
  ShowHelpTopic(this, FHelpTopic);
}

void TRRDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    ShowHelp();
    // Accepted and not passed on, so that F1 does not travel to the parent as well.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TRRDialog::event(QEvent* event) {
  // The title bar's help button opens the help instead of the pointer's question mode.
  if (event->type() == QEvent::EnterWhatsThisMode) {
    // Qt is already in the question mode when this event arrives; unless it is left, the next
    // click would be taken as a question.
    QWhatsThis::leaveWhatsThisMode();
    ShowHelp();
    return true;
  }
  return QDialog::event(event);
}
