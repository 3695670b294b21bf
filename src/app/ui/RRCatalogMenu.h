// The catalog browser of the project menu: folder list with a path bar, the name search, the
// track filter pop-up, and entries that are dragged into the view.
#pragma once

#include <QListWidget>
#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QToolButton;
class TFilterPopup;
class TPreviewBalloon;
class TRRDatabaseNode;
class TRRProject;

namespace RRCatalogText {
inline constexpr const char* Title = "Katalog";
inline constexpr const char* SearchIdle = "Suchbegriff";
inline constexpr const char* SearchResults = "Suchergebnisse";
}  // namespace RRCatalogText

// The list of a folder's children; entries carry their catalog path when dragged.
class TRRCatalogView : public QListWidget {
  Q_OBJECT
 public:
  explicit TRRCatalogView(QWidget* parent);
  static const TRRDatabaseNode* Node(const QListWidgetItem* item);

 signals:
  void Hovered(QListWidgetItem* item);
  void DragStarted();

 protected:
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
  void startDrag(Qt::DropActions actions) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

class TCatalogMenu : public QWidget {
  Q_OBJECT
 public:
  enum TAutoDescend { adNone, adUpwards, adDownwards };

  TCatalogMenu(TRRProject& project, QWidget* parent);
  ~TCatalogMenu() override;

  void ShowFolder(const TRRDatabaseNode* node, const TRRDatabaseNode* select, TAutoDescend descend);
  // The filter pop-up closed: a folder the filter now hides gives way to the track catalog.
  void FilterClosed();
  // The user typed text into the search field (as typed; trimming is done here).
  void Search(const QString& text);
  // Back to the idle search field and the catalog's root.
  void ResetSearch(bool showRoot);
  bool Searching() const { return FSearching; }

  const TRRDatabaseNode* CurrentFolder = nullptr;
  QLabel* TitleLbl;
  QToolButton* FilterButton;
  QLineEdit* SearchEdit;
  QToolButton* SearchImage;
  QToolButton* UpBtn;
  QToolButton* HomeBtn;
  QWidget* PathPanel;
  TRRCatalogView* CatalogView;
  TFilterPopup* FilterPopup;
  TPreviewBalloon* PreviewBalloon = nullptr;

  // The icon of a catalog node: entries 0, folders by their name.
  static int IconIndex(const TRRDatabaseNode& node);
  // The node's path below the root, folder names joined by backslashes.
  static QString NodePath(const TRRDatabaseNode& node);
  // Converts only A … Z, as the search compares names.
  static QString SearchKey(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const TRRDatabaseNode* Root() const;
  const TRRDatabaseNode* TrackFolder() const;
  bool Passes(const TRRDatabaseNode& node) const;
  void AddItem(const TRRDatabaseNode& node, int icon);
  void RebuildPathBar();
  void ClearPathBar();

  TRRProject& FProject;
  bool FSearching = false;
};
