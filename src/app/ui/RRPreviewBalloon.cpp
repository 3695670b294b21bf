// The preview balloon.
#include "ui/RRPreviewBalloon.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>

#include "core/RREntityDescription.h"

namespace {
QString StringProperty(const TRREntityDescription& description, const char* name) {
  const auto* p = description.Find<TRREntityStringProperty>(name);
  return p ? QString::fromStdString(p->Value()) : QString();
}
}  // namespace

TPreviewBalloon::TPreviewBalloon(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("PreviewBalloon");
  setAttribute(Qt::WA_ShowWithoutActivating);
  resize(389, 105);
  NameLbl = new QLabel(this);
  NameLbl->setObjectName("NameLbl");
  QFont font = NameLbl->font();
  font.setBold(true);
  font.setPointSize(10);
  NameLbl->setFont(font);
  NameLbl->setGeometry(152, 12, 224, 22);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(152, 36, 224, 2);
  DescLbl = new QLabel(this);
  DescLbl->setObjectName("DescLbl");
  DescLbl->setWordWrap(true);
  DescLbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  DescLbl->setGeometry(152, 43, 224, 38);
}

void TPreviewBalloon::ShowEntry(const TRREntityDescription* description, const QPoint& at) {
  if (!description) return HideEntry();
  if (description == FDescription && isVisible()) return;
  FDescription = description;
  move(at);
  NameLbl->setText(StringProperty(*description, "Name"));
  DescLbl->setText(StringProperty(*description, "Description"));
  show();
}

void TPreviewBalloon::HideEntry() {
  FDescription = nullptr;
  hide();
}

void TPreviewBalloon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().toolTipBase());
  p.setPen(palette().color(QPalette::Shadow));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // The frame of the picture area.
  p.drawRect(QRect(8, 8, 129, 89));
}
