// SPDX-License-Identifier: MIT
// The speed buttons' pictures: 16 x 16 in the 16 basic colours, stored as a 32 x 16 strip of two
// images side by side, normal and greyed, with the bottom-left pixel's colour (olive) transparent.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace glyphs {
// A sheet with a red arrow into a diskette.
QPixmap SaveStrip();
// A printer with a sheet.
QPixmap PrintStrip();
// An open door, for the close button (drawn here: the style's picture is looked up in the icon
// themes on disk, two thirds of the form's creation time).
QPixmap CloseStrip();
// The strip as an icon: left half normal, right half disabled, the transparent colour masked out.
QIcon IconFromStrip(const QPixmap& strip);
}  // namespace glyphs
