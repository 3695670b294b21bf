// The project view widget: frames in, input out, catalog drops.
#include "ui/RRViewWidget.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "core/RRDatabase.h"
#include "core/RREntity.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"

namespace {

// Connects Qt with the project: engine frames come in through Present, are copied to FFrame and
// painted from there, while mouse, wheel and key events become input records that Send passes to
// the project. Events without a matching record are dropped or left to QWidget. A catalog drag
// keeps one entity in FDragEntity from entering the view until it leaves or is dropped; a set
// pointer is what tells the move and drop handlers that a drag is under way.
uint32_t ShiftFlags(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  uint32_t flags = 0;
  if (modifiers & Qt::ShiftModifier) flags |= RRShift::Shift;
  if (modifiers & Qt::AltModifier) flags |= RRShift::Alt;
  if (modifiers & Qt::ControlModifier) flags |= RRShift::Ctrl;
  if (buttons & Qt::LeftButton) flags |= RRShift::Left;
  if (buttons & Qt::RightButton) flags |= RRShift::Right;
  if (buttons & Qt::MiddleButton) flags |= RRShift::Middle;
  return flags;
}

// The catalog entry a path names, or null.
const TRRDatabaseNode* FindCatalogEntry(const QString& path) {
  // Walks down from the root one name at a time: "A\B" looks for A under the root, then for B
  // under A. Empty parts are skipped, and an unknown name or a path that ends at a folder gives
  // null.
  TRRGlobal* global = TRRGlobal::Instance();
  if (!global || !global->Database || !global->Database->IsLoaded()) return nullptr;
  const TRRDatabaseNode* node = &global->Database->Root();
  for (const QString& part : path.split('\\', Qt::SkipEmptyParts)) {
    node = node->FindChild(part.toStdString());
    if (!node) return nullptr;
  }
  return node->IsEntry() ? node : nullptr;
}

}  // namespace

TRRViewWidget::TRRViewWidget(TRRProject& project, QWidget* parent)
    : QWidget(parent), FProject(project) {
  setObjectName("ProjectView");
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt reports moves only while a button is held.
  setMouseTracking(true);
  setAcceptDrops(true);
  // Qt no longer clears the background, so paintEvent has to cover the whole rectangle in both of
  // its branches.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TRRInputMessage ToInputMessage(const QMouseEvent& event, bool onScreen) {
  // Rows: press, release, double click; columns: left, right, middle button.
  static constexpr uint32_t Buttons[3][3] = {
      {RRMessage::LButtonDown, RRMessage::RButtonDown, RRMessage::MButtonDown},
      {RRMessage::LButtonUp, RRMessage::RButtonUp, RRMessage::MButtonUp},
      {RRMessage::LButtonDblClk, RRMessage::RButtonDblClk, RRMessage::MButtonDblClk}};
  uint32_t message = 0;
  // A right press gives column 1 and so Buttons[0][1], RButtonDown. Other buttons give -1, which
  // the cases below must test before indexing; a move has no button of its own and ignores the
  // column.
  const int column = event.button() == Qt::LeftButton     ? 0
                     : event.button() == Qt::RightButton  ? 1
                     : event.button() == Qt::MiddleButton ? 2
                                                          : -1;
  switch (event.type()) {
    case QEvent::MouseMove:
      message = RRMessage::MouseMove;
      break;
    case QEvent::MouseButtonPress:
      if (column >= 0) message = Buttons[0][column];
      break;
    case QEvent::MouseButtonRelease:
      if (column >= 0) message = Buttons[1][column];
      break;
    case QEvent::MouseButtonDblClick:
      if (column >= 0) message = Buttons[2][column];
      break;
    default:
      break;
  }
  if (message == 0) return {};
  const QPoint p = (onScreen ? event.globalPosition() : event.position()).toPoint();
  // buttons() holds the buttons still down after the event, so releasing the left button alone
  // yields a record without the Left flag.
  return TRRInputMessage::Mouse(message, p.x(), p.y(),
                                ShiftFlags(event.modifiers(), event.buttons()));
}

TRRInputMessage ToInputMessage(const QWheelEvent& event) {
  const QPoint p = event.position().toPoint();
  TRRInputMessage message = TRRInputMessage::Mouse(RRMessage::MouseWheel, p.x(), p.y(),
                                                   ShiftFlags(event.modifiers(), event.buttons()));
  // The signed turn goes into bits 16 to 31 of WParam, above the key flags. A delta of -120
  // becomes 0xFF88 and then 0xFF880000; without the step through uint16_t its sign would fill the
  // upper half of the 64-bit value.
  const auto delta = static_cast<uint16_t>(static_cast<int16_t>(event.angleDelta().y()));
  message.WParam = (static_cast<uint64_t>(delta) << 16) | message.Keys;
  return message;
}

QImage ToQImage(const TKXImage& image) {
  // The first level must hold four bytes per pixel, 16 for a 2 x 2 picture, as QImage reads the
  // buffer without knowing its length. The product is widened to size_t before it is formed.
  if (image.Format != TKXImageFormat::RGBA8 || image.Width <= 0 || image.Height <= 0 ||
      image.Levels.empty() ||
      image.Levels[0].size() < static_cast<size_t>(image.Width) * image.Height * 4)
    return {};
  // This QImage constructor only refers to the engine's buffer; copy() gives the result pixels
  // that outlive the frame.
  return QImage(image.Levels[0].data(), image.Width, image.Height, image.Width * 4,
                QImage::Format_RGBA8888)
      .copy();
}

void TRRViewWidget::Present(const TKXImage& frame) {
  QImage picture = ToQImage(frame);
  // An unusable frame leaves the last picture in place. update() only schedules the painting, so
  // several frames may end in one paintEvent.
  if (picture.isNull()) return;
  FFrame = std::move(picture);
  update();
}

void TRRViewWidget::CaptureMouse(bool on) {
  if (on)
    grabMouse();
  else
    releaseMouse();
}

void TRRViewWidget::ShowFrameRate(int32_t frames) {
  emit FrameRate(frames);
}

void TRRViewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Grey until the first frame arrives. Later the frame is scaled to the widget, so after a resize
  // the old picture is stretched until a new one comes.
  if (FFrame.isNull())
    painter.fillRect(rect(), QColor(0xAB, 0xAB, 0xAB));
  else
    painter.drawImage(rect(), FFrame);
}

void TRRViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The size is stored even with no project open; the render window is told only when there is
  // one.
  FProject.ViewWidth = width();
  FProject.ViewHeight = height();
  if (FProject.IsOpen && FProject.RenderWindow) FProject.RenderWindow->SetSize(width(), height());
}

void TRRViewWidget::Send(const TRRInputMessage& message) {
  // Qt does not support exceptions that leave an event handler, so they are reported here.
  try {
    FProject.HandleInput(message);
  } catch (const std::exception& error) {
    TRRGlobal::HandleUnexpectedError(&error);
  }
}

void TRRViewWidget::SendMouse(const QMouseEvent& event) {
  const TRRInputMessage message = ToInputMessage(event);
  if (message.Message != 0) Send(message);
}

void TRRViewWidget::mousePressEvent(QMouseEvent* event) {
  // Any click gives the view the keyboard, whichever button.
  setFocus(Qt::MouseFocusReason);
  SendMouse(*event);
}

void TRRViewWidget::mouseReleaseEvent(QMouseEvent* event) {
  SendMouse(*event);
}

void TRRViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  SendMouse(*event);
}

void TRRViewWidget::mouseMoveEvent(QMouseEvent* event) {
  SendMouse(*event);
}

void TRRViewWidget::wheelEvent(QWheelEvent* event) {
  Send(ToInputMessage(*event));
  event->accept();
}

// Letters and digits map to their ASCII codes and function keys count up from 112, so F5 gives
// 116. Return and Enter share one code, and 0 tells the key handlers to pass the event to QWidget.
uint32_t TRRViewWidget::VirtualKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint32_t>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint32_t>('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return static_cast<uint32_t>(112 + key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace:
      return RRKey::Back;
    case Qt::Key_Tab:
      return RRKey::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return RRKey::Return;
    case Qt::Key_Shift:
      return RRKey::Shift;
    case Qt::Key_Control:
      return RRKey::Control;
    case Qt::Key_Alt:
      return RRKey::Menu;
    case Qt::Key_Escape:
      return RRKey::Escape;
    case Qt::Key_Space:
      return RRKey::Space;
    case Qt::Key_PageUp:
      return RRKey::Prior;
    case Qt::Key_PageDown:
      return RRKey::Next;
    case Qt::Key_End:
      return RRKey::End;
    case Qt::Key_Home:
      return RRKey::Home;
    case Qt::Key_Left:
      return RRKey::Left;
    case Qt::Key_Up:
      return RRKey::Up;
    case Qt::Key_Right:
      return RRKey::Right;
    case Qt::Key_Down:
      return RRKey::Down;
    case Qt::Key_Insert:
      return RRKey::Insert;
    case Qt::Key_Delete:
      return RRKey::Delete;
    // Qt names the key by its character, so plus and minus from the main block arrive as the
    // numeric-pad codes too.
    case Qt::Key_Plus:
      return 107;  // numeric-pad add
    case Qt::Key_Minus:
      return 109;  // numeric-pad subtract
    default:
      return 0;
  }
}

void TRRViewWidget::keyPressEvent(QKeyEvent* event) {
  const uint32_t key = VirtualKey(event->key());
  if (!key) return QWidget::keyPressEvent(event);
  Send(TRRInputMessage::Key(
      event->modifiers() & Qt::AltModifier ? RRMessage::SysKeyDown : RRMessage::KeyDown, key));
}

void TRRViewWidget::keyReleaseEvent(QKeyEvent* event) {
  const uint32_t key = VirtualKey(event->key());
  // While a key is held, Qt sends repeated pairs of release and press. Only the presses are passed
  // on, so the project sees several downs and one up.
  if (!key || event->isAutoRepeat()) return QWidget::keyReleaseEvent(event);
  Send(TRRInputMessage::Key(
      event->modifiers() & Qt::AltModifier ? RRMessage::SysKeyUp : RRMessage::KeyUp, key));
}

void TRRViewWidget::dragEnterEvent(QDragEnterEvent* event) {
  // Each return before acceptProposedAction leaves the drag refused.
  if (!FProject.IsOpen || !event->mimeData()->hasFormat(RRDragMime::CatalogEntry)) return;
  const TRRDatabaseNode* entry =
      FindCatalogEntry(QString::fromUtf8(event->mimeData()->data(RRDragMime::CatalogEntry)));
  if (!entry) return;
  try {
    // An entity still held from an earlier enter is used again, so one drag never has two pieces.
    if (!FDragEntity) FDragEntity = FProject.BeginCatalogDrag(*entry->Description);
  } catch (const std::exception& error) {
    TRRGlobal::HandleUnexpectedError(&error);
    return;
  }
  if (!FDragEntity) return;
  const QPoint p = event->position().toPoint();
  FProject.MoveCatalogDrag(*FDragEntity, p.x(), p.y());
  event->acceptProposedAction();
}

void TRRViewWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (!FDragEntity) return;
  const QPoint p = event->position().toPoint();
  FProject.MoveCatalogDrag(*FDragEntity, p.x(), p.y());
  event->acceptProposedAction();
}

void TRRViewWidget::dragLeaveEvent(QDragLeaveEvent*) {
  // Leaving the view takes the piece away; coming back brings a new one.
  FProject.EndCatalogDrag(FDragEntity, false);
  // Must be cleared, or the next dragEnterEvent would take up the ended entity instead of
  // beginning a new one.
  FDragEntity = nullptr;
}

void TRRViewWidget::dropEvent(QDropEvent* event) {
  if (!FDragEntity) return;
  const QPoint p = event->position().toPoint();
  // The piece is brought to the drop point before the drag ends, as the last move event may have
  // been elsewhere.
  FProject.MoveCatalogDrag(*FDragEntity, p.x(), p.y());
  FProject.EndCatalogDrag(FDragEntity, true);
  FDragEntity = nullptr;
  event->acceptProposedAction();
}
