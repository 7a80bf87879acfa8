// SPDX-License-Identifier: MIT
#include "ui/RadioGroup.h"

#include <QFocusEvent>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <algorithm>

#include "ui/Application.h"

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
  SetItems(items);
}

void TRadioGroup::SetItems(const QStringList& items) {
  for (QRadioButton* button : FButtons) delete button;
  FButtons.clear();
  FItems = items;
  FItemIndex = -1;
  for (int index = 0; index < ItemCount(); ++index) {
    auto* button = new QRadioButton(FItems[index], this);
    // Qt has already checked the clicked button; only a change of index runs the handler.
    connect(button, &QAbstractButton::clicked, this, [this, index] { UserSelected(index); });
    button->installEventFilter(this);
    button->show();  // items replaced in a group already on screen would stay hidden
    FButtons.push_back(button);
  }
  ArrangeButtons();
}

int TRadioGroup::Clamp(int index) const { return std::clamp(index, -1, std::max(ItemCount() - 1, -1)); }

void TRadioGroup::ShowSelection(int index) {
  if (FItemIndex >= 0) {
    // A checked auto-exclusive button refuses to uncheck itself.
    QRadioButton* old = FButtons[FItemIndex];
    old->setAutoExclusive(false);
    old->setChecked(false);
    old->setAutoExclusive(true);
  }
  FItemIndex = index;
  if (index >= 0) FButtons[index]->setChecked(true);
}

void TRadioGroup::LoadItemIndex(int index) {
  index = Clamp(index);
  if (index != FItemIndex) ShowSelection(index);
}

void TRadioGroup::SetItemIndex(int index) {
  index = Clamp(index);
  if (index == FItemIndex) return;
  ShowSelection(index);
  if (index >= 0 && FOnClick) FOnClick(this);
}

void TRadioGroup::UserSelected(int index) {
  if (index == FItemIndex) return;
  FItemIndex = index;
  if (FOnClick) TApplication::Dispatch([this] { FOnClick(this); });
}

bool TRadioGroup::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && FItemIndex >= 0 && watched != FButtons[FItemIndex]) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Qt enters a group on the first or last button in the chain; the selected one is meant.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) FButtons[FItemIndex]->setFocus(reason);
  }
  return QGroupBox::eventFilter(watched, event);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  ArrangeButtons();
}

// Items share the group's contents rectangle (below the caption, inside the frame, as the style
// draws them) evenly, one column, top to bottom, the block centred in it.
void TRadioGroup::ArrangeButtons() {
  if (FButtons.empty()) return;
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  const QRect contents = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
  const int rowHeight = std::max(contents.height() / ItemCount(), 1);
  // What the rows leave over centres the block; with many items the rounding down of the row
  // height leaves much, which would push the first items far down: then at most half a row.
  const int spare = std::min(contents.height() - rowHeight * ItemCount(), rowHeight);
  const int indent = 8;
  for (int index = 0; index < ItemCount(); ++index) {
    QRadioButton* button = FButtons[index];
    const int buttonHeight = std::min(button->sizeHint().height(), rowHeight);
    const int y = contents.top() + spare / 2 + index * rowHeight + (rowHeight - buttonHeight) / 2;
    button->setGeometry(contents.left() + indent, y, std::max(contents.width() - 2 * indent, 1), buttonHeight);
    ShowItemText(index);
  }
}

// An item too long for its button is cut with an ellipsis; its tooltip then holds the whole label.
void TRadioGroup::ShowItemText(int index) {
  QRadioButton* button = FButtons[index];
  QStyleOptionButton option;
  option.initFrom(button);
  const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, &option, button) +
                        style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, button);
  const QString& whole = FItems[index];
  const QString shown = button->fontMetrics().elidedText(whole, Qt::ElideRight, std::max(button->width() - indicator - 4, 1));
  button->setText(shown);
  button->setToolTip(shown == whole ? QString() : whole);
  button->setAccessibleName(whole);
}
