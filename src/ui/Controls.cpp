// SPDX-License-Identifier: MIT
#include "ui/Controls.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>

#include "command/KernelSession.h"
#include "ui/Application.h"
#include "ui/Colors.h"
#include "ui/Glyphs.h"

namespace {
// A user's click reaches the handler only through the dispatch.
void RunClick(QAbstractButton* button, const TNotifyEvent& handler) {
  // A button whose handler was never set does nothing here, because calling an empty std::function
  // would throw.
  if (handler) TApplication::Dispatch([&] { handler(button); });
}

// The caption without its accelerator mark ("&Validate All" is "Validate All").
QString CommandName(const QAbstractButton* button) {
  QString name = button->text();
  // The doubled mark, which stands for a literal ampersand, is parked as \x01 before the single
  // marks are removed. Otherwise "R&&D &Test" would lose all three ampersands instead of becoming
  // "R&D Test".
  name.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  name.remove(QLatin1Char('&'));
  name.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return name;
}

void RunCommand(QAbstractButton* button, const TNotifyEvent& handler) {
  if (handler) TApplication::Dispatch([&] {
    // A named object lives until the handler returns; an unnamed temporary would be gone before
    // the command started.
    const TBusyCommand busy(QStringLiteral("Running %1…").arg(CommandName(button)));
    session::ClearCancel();  // an Escape cancels the command it was pressed in, not the next
    handler(button);
  });
}

// Return or Enter on the focused button presses it, as Space does. Qt does this only for
// default buttons, which would also take Return typed into an edit.
bool PressOnReturn(QPushButton* button, QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter on the number pad arrives with KeypadModifier set, so that bit is ignored; Ctrl+Return
  // and the like are left to Qt. Auto-repeat is refused so that holding the key down runs the
  // command once.
  if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || event->isAutoRepeat()) return false;
  event->accept();
  // click() emits clicked as the mouse does, so the key takes the same path through the connected
  // lambda, and a disabled button stays silent.
  button->click();
  return true;
}
}  // namespace

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(parent) { SetCaption(caption); }

void TLabel::SetCaption(const QString& caption) {
  setText(caption);
  adjustSize();
}

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
  // FOnClick is read at the time of the click, so a handler may be set or replaced after
  // construction.
  connect(this, &QAbstractButton::clicked, this, [this] { RunCommand(this, FOnClick); });
}

void TButton::SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }

void TButton::keyPressEvent(QKeyEvent* event) {
  if (!PressOnReturn(this, event)) QPushButton::keyPressEvent(event);
}

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {
  setAutoDefault(false);
  setText(QStringLiteral("&Close"));
  setIcon(glyphs::IconFromStrip(glyphs::CloseStrip()));
  // window() is looked up at the click, so the button closes whichever top-level window holds it
  // by then.
  connect(this, &QAbstractButton::clicked, this, [this] { window()->close(); });
}

void TBitBtn::keyPressEvent(QKeyEvent* event) {
  if (!PressOnReturn(this, event)) QPushButton::keyPressEvent(event);
}

TSpeedButton::TSpeedButton(const QPixmap& glyphStrip, QWidget* parent) : QToolButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setIcon(glyphs::IconFromStrip(glyphStrip));
  setIconSize(QSize(16, 16));
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  // Goes through RunClick, not RunCommand: no "Running" status is set and a pending cancel is not
  // cleared.
  connect(this, &QAbstractButton::clicked, this, [this] { RunClick(this, FOnClick); });
}

void TSpeedButton::SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }

TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {}

QColor TEdit::Color() const { return palette().color(QPalette::Base); }

void TEdit::SetColor(const QColor& color) { SetFieldColours(this, color); }

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
}

void TPanel::AlignTop() {
  // Without a parent the flag stays false, so a later call can still take effect; a repeated call
  // changes nothing.
  if (FAlignTop || !parentWidget()) return;
  FAlignTop = true;
  parentWidget()->installEventFilter(this);
  FollowParent();
}

bool TPanel::eventFilter(QObject* watched, QEvent* event) {
  if (FAlignTop && watched == parentWidget() && event->type() == QEvent::Resize) FollowParent();
  // The resize is only observed: the base class's result is returned, so the parent still handles
  // its own event.
  return QFrame::eventFilter(watched, event);
}

void TPanel::FollowParent() { setGeometry(0, 0, parentWidget()->width(), height()); }
