// SPDX-License-Identifier: MIT
// The top-level window of the program: button-face background, the design font, centred on the
// desktop when first shown (its top left on the screen when it is larger), and the immediate repaint that long commands call between items.
#pragma once

#include <QWidget>

class TForm : public QWidget {
 public:
  explicit TForm(QWidget* parent = nullptr);

  // Paints whatever waits to be painted before returning; reads no input, dispatches no event.
  void Repaint() { repaint(); }

  // The design font: "MS Sans Serif" at 8 points (11 pixels), or the closest sans serif there is.
  static QFont DesignFont();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool FPositioned = false;
};
