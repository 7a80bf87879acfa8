#include "ui/Controls.h"

#include <QEvent>
#include <QStyle>

#include "ui/Application.h"
#include "ui/Glyphs.h"

namespace {
// A user's click reaches the handler only through the dispatch.
void RunClick(QAbstractButton* button, const TNotifyEvent& handler) {
  if (handler) TApplication::Dispatch([&] { handler(button); });
}
}  // namespace

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(parent) { SetCaption(caption); }

void TLabel::SetCaption(const QString& caption) {
  setText(caption);
  adjustSize();
}

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
  connect(this, &QAbstractButton::clicked, this, [this] { RunClick(this, FOnClick); });
}

void TButton::SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }

TBitBtn::TBitBtn(TKind kind, QWidget* parent) : QPushButton(parent) {
  setAutoDefault(false);
  switch (kind) {
    case TKind::Close:
      setText(QStringLiteral("&Close"));
      setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
      connect(this, &QAbstractButton::clicked, this, [this] { window()->close(); });
      break;
  }
}

TSpeedButton::TSpeedButton(const QPixmap& glyphStrip, QWidget* parent) : QToolButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setIcon(glyphs::IconFromStrip(glyphStrip));
  setIconSize(QSize(16, 16));
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  connect(this, &QAbstractButton::clicked, this, [this] { RunClick(this, FOnClick); });
}

void TSpeedButton::SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }

TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {}

QColor TEdit::Color() const { return palette().color(QPalette::Base); }

void TEdit::SetColor(const QColor& color) {
  QPalette colours = palette();
  colours.setColor(QPalette::Base, color);
  setPalette(colours);
}

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
}

void TPanel::AlignTop() {
  if (FAlignTop || !parentWidget()) return;
  FAlignTop = true;
  parentWidget()->installEventFilter(this);
  FollowParent();
}

bool TPanel::eventFilter(QObject* watched, QEvent* event) {
  if (FAlignTop && watched == parentWidget() && event->type() == QEvent::Resize) FollowParent();
  return QFrame::eventFilter(watched, event);
}

void TPanel::FollowParent() { setGeometry(0, 0, parentWidget()->width(), height()); }
