// SPDX-License-Identifier: MIT
#include "ui/Glyphs.h"

#include <QBitmap>
#include <QImage>
#include <array>

namespace glyphs {
namespace {

// Both the width and the height of a picture; Strip relies on it for its loops.
constexpr int Side = 16;
using TArt = std::array<const char*, Side>;

// '.' is olive, the transparent colour.
QRgb Colour(char key) {
  switch (key) {
    case 'k': return qRgb(0, 0, 0);
    case 'w': return qRgb(255, 255, 255);
    case 's': return qRgb(192, 192, 192);
    case 'g': return qRgb(128, 128, 128);
    case 'n': return qRgb(0, 0, 128);
    case 'r': return qRgb(255, 0, 0);
    case 'y': return qRgb(255, 255, 0);
    // Any key not listed also becomes olive, and therefore transparent in the icon.
    default: return qRgb(128, 128, 0);
  }
}

// The greyed image: dark pixels grey, light ones white, the transparent colour kept.
QRgb Greyed(char key) {
  switch (key) {
    // Needs its own case: the default would turn it grey, and the right half would then have no
    // transparent pixels for IconFromStrip to mask.
    case '.': return Colour('.');
    case 'w':
    case 's':
    case 'y': return Colour('w');
    default: return Colour('g');
  }
}

// Each row must have 16 characters, since Strip reads that many without checking. The last row
// must start with '.', because IconFromStrip takes the transparent colour from that corner.
constexpr TArt SaveArt = {
    "kkkkk.....rrr...",  //
    "kwwwkk....rrr...",  //
    "kwwwkwk...rrr...",  //
    "kwggkkk...rrr...",  //
    "kwwwwwk...rrr...",  //
    "kwgggwk.rrrrrrr.",  //
    "kwwwwwk..rrrrr..",  //
    "kkkkkkk...rrr...",  //
    ".....knssssrssnk",  //
    ".....knswwwwwsnk",  //
    ".....knsssssssnk",  //
    ".....knnnnnnnnnk",  //
    ".....knnsssssnnk",  //
    ".....knnskkssnnk",  //
    ".....knnskkssnnk",  //
    ".....kkkkkkkkkkk",  //
};

constexpr TArt PrintArt = {
    "....kkkkkkkk....",  //
    "....kwwwwwwk....",  //
    "....kwggggwk....",  //
    "....kwwwwwwk....",  //
    "....kwgggwwk....",  //
    "....kwwwwwwk....",  //
    ".kkkkkkkkkkkkkk.",  //
    ".kwsssssssssssk.",  //
    ".ksssssssssyssk.",  //
    ".ksssssssssssgk.",  //
    ".kggggggggggggk.",  //
    ".kkkkkkkkkkkkkk.",  //
    "...kwwwwwwwwk...",  //
    "...kwggggggwk...",  //
    "...kwwwwwwwwk...",  //
    "...kkkkkkkkkk...",  //
};

// An open door: the close button's picture.
constexpr TArt CloseArt = {
    "................",  //
    "...kkkkkkkkkk...",  //
    "...k.kk.....k...",  //
    "...k.kyk....k...",  //
    "...k.kyyk...k...",  //
    "...k.kyyyk..k...",  //
    "...k.kyyyk..k...",  //
    "...k.kykyk..k...",  //
    "...k.kyyyk..k...",  //
    "...k.kyyyk..k...",  //
    "...k.kyyyk..k...",  //
    "...k.kyyyk..k...",  //
    "...k.kyyyk..k...",  //
    "..kkkkyyyk.kkk..",  //
    "......kyyk......",  //
    "........kk......",  //
};

QPixmap Strip(const TArt& art) {
  // The format has no alpha, so the strip itself is opaque; transparency comes later, from the
  // mask.
  QImage image(2 * Side, Side, QImage::Format_RGB32);
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) {
      image.setPixel(x, y, Colour(art[y][x]));
      // The greyed copy lies one side further right: the pixel at (3, 5) is repeated at (19, 5).
      image.setPixel(Side + x, y, Greyed(art[y][x]));
    }
  return QPixmap::fromImage(image);
}

QPixmap Masked(const QPixmap& image, QRgb transparent) {
  QPixmap result = image;
  // MaskInColor makes the pixels of exactly this colour transparent and keeps the rest.
  result.setMask(image.createMaskFromColor(QColor(transparent), Qt::MaskInColor));
  return result;
}

}  // namespace

// Each call draws the strip anew. A QPixmap needs the application object, so these must not be
// called before it exists.
QPixmap SaveStrip() { return Strip(SaveArt); }
QPixmap PrintStrip() { return Strip(PrintArt); }
QPixmap CloseStrip() { return Strip(CloseArt); }

QIcon IconFromStrip(const QPixmap& strip) {
  // Read from the normal half but used for both, which works because Greyed keeps olive unchanged.
  const QRgb transparent = strip.toImage().pixel(0, strip.height() - 1);
  // The height gives the side of one picture, so the strip must be twice as wide as it is high: 32
  // x 16 splits into columns 0 to 15 and 16 to 31.
  const int side = strip.height();
  QIcon icon;
  icon.addPixmap(Masked(strip.copy(0, 0, side, side), transparent), QIcon::Normal);
  // With a Disabled picture supplied, Qt shows this one on a disabled button instead of deriving
  // its own from the normal one.
  icon.addPixmap(Masked(strip.copy(side, 0, side, side), transparent), QIcon::Disabled);
  return icon;
}

}  // namespace glyphs
