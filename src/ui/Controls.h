// SPDX-License-Identifier: MIT
// The form's simple components on Qt Widgets: label, push button, close button, speed button,
// single-line edit and panel. Geometry and tab order are set by the form that owns them.
#pragma once

#include <QColor>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <functional>

class QObject;

// A click handler of the form: takes the component that was clicked (or none).
using TNotifyEvent = std::function<void(QObject* Sender)>;

// A caption that sizes itself to its text.
class TLabel : public QLabel {
 public:
  TLabel(const QString& caption, QWidget* parent);
  void SetCaption(const QString& caption);
};

// A push button whose click runs its handler through the application's dispatch. Space, Return
// and Enter press it when it has the focus; no button is a default button.
class TButton : public QPushButton {
 public:
  TButton(const QString& caption, QWidget* parent);
  void SetOnClick(TNotifyEvent handler);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TNotifyEvent FOnClick;
};

// The close button: a picture and "&Close"; a click closes the window.
class TBitBtn : public QPushButton {
 public:
  explicit TBitBtn(QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A tool button with a 16 x 16 picture (a strip as in ui/Glyphs.h), no caption, never taking
// the focus.
class TSpeedButton : public QToolButton {
 public:
  TSpeedButton(const QPixmap& glyphStrip, QWidget* parent);
  void SetOnClick(TNotifyEvent handler);

 private:
  TNotifyEvent FOnClick;
};

// An editable single-line text field with a background colour.
class TEdit : public QLineEdit {
 public:
  TEdit(const QString& text, QWidget* parent);
  QString Text() const { return text(); }
  void SetText(const QString& value) { setText(value); }
  QColor Color() const;
  void SetColor(const QColor& color);
};

// A raised panel; aligned to the top, it spans its parent's width whenever the parent resizes.
class TPanel : public QFrame {
 public:
  explicit TPanel(QWidget* parent);
  void AlignTop();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool FAlignTop = false;
  void FollowParent();
};
