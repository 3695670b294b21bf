// The balloon beside a hovered catalog entry: its name and description.
#pragma once

#include <QWidget>

class QLabel;
class TRREntityDescription;

class TPreviewBalloon : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewBalloon(QWidget* parent);

  // Shows description at the point (top left, in screen coordinates); the same description again
  // changes nothing.
  void ShowEntry(const TRREntityDescription* description, const QPoint& at);
  void HideEntry();
  const TRREntityDescription* Shown() const { return FDescription; }

  QLabel* NameLbl;
  QLabel* DescLbl;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const TRREntityDescription* FDescription = nullptr;
};
