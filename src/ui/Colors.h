// SPDX-License-Identifier: MIT
// The named colours of the form and its components.
#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QWidget>

inline const QColor clSkyBlue{166, 202, 240};
inline const QColor clMoneyGreen{192, 220, 192};
inline const QColor clGreen{0, 128, 0};
inline const QColor clRed{255, 0, 0};

// The system's button face, which is also the form's background.
inline QColor clBtnFace() { return QApplication::palette().color(QPalette::Button); }

// A field's background, with its text in the design's black: the colours are light, and a dark
// desktop palette's light text would vanish on them.
inline void SetFieldColours(QWidget* field, const QColor& background) {
  QPalette colours = field->palette();
  colours.setColor(QPalette::Base, background);
  colours.setColor(QPalette::Text, Qt::black);
  field->setPalette(colours);
}
