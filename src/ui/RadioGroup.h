// SPDX-License-Identifier: MIT
// A captioned group of radio items in one column, with the selection semantics the commands
// rely on.
//
// SetItemIndex(v) from code: v is clamped to -1 .. count - 1; the same index does nothing;
// otherwise the old item is deselected, v selected, and for v >= 0 the click handler runs before
// SetItemIndex returns, so an exception it raises reaches the caller. A user's click or arrow key
// does the same through the application's dispatch (an exception is shown, the new item stays
// selected); a click on the selected item does nothing. LoadItemIndex (reading the form
// description) selects without running the handler. Tab and Shift+Tab enter the group on its
// selected item. An item too long for the group is shown cut short, its tooltip the whole text.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <vector>

#include "ui/Controls.h"

class QRadioButton;

class TRadioGroup : public QGroupBox {
 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);
  void LoadItemIndex(int index);

  const QStringList& Items() const { return FItems; }
  int ItemCount() const { return static_cast<int>(FItems.size()); }
  // Replaces the items; the selection is cleared without running the handler.
  void SetItems(const QStringList& items);

  void SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }

  // The radio button of an item, as the user sees and clicks it.
  QRadioButton* ItemButton(int index) const { return FButtons.at(static_cast<std::size_t>(index)); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QStringList FItems;
  std::vector<QRadioButton*> FButtons;
  int FItemIndex = -1;
  TNotifyEvent FOnClick;

  int Clamp(int index) const;
  void ShowSelection(int index);
  void ArrangeButtons();
  void ShowItemText(int index);
  void UserSelected(int index);
};
