// SPDX-License-Identifier: MIT
#include "ui/Form.h"

#include <QGuiApplication>
#include <algorithm>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include "ui/Colors.h"

TForm::TForm(QWidget* parent) : QWidget(parent) {
  setFont(DesignFont());
  QPalette colours = palette();
  colours.setColor(QPalette::Window, clBtnFace());
  setPalette(colours);
  setAutoFillBackground(true);
}

QFont TForm::DesignFont() {
  static const bool substituted = [] {
    // Metric-compatible or close faces first; DejaVu Sans is always there on Debian.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"),
                                QStringLiteral("DejaVu Sans")});
    return true;
  }();
  (void)substituted;
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  return font;
}

void TForm::showEvent(QShowEvent* event) {
  // Inside a window of its own (under a menu bar) the form keeps its place; that window centres.
  if (!FPositioned && isWindow()) {
    FPositioned = true;
    // The frame is centred; its margins are known here only where the platform draws no
    // decoration of its own, otherwise the client is centred.
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect frame = rect().marginsAdded(margins);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      // A window larger than the screen (a scale factor of 2 on 1280 x 1024) starts at the
      // screen's top left, so its title and menu bar are on the screen, not above it.
      const QRect area = screen->availableGeometry();
      const QPoint centred = area.center() - frame.center() + frame.topLeft();
      move(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
    }
  }
  QWidget::showEvent(event);
}
