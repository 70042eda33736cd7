/*
 * Turns a bitmap with palette, 16-bit or wider pixels into a Qt image, and gathers the
 * application's icon from the built-in resources. ToQImage takes the rows in order and asks
 * PixelAt for each colour.
 */
#include "gui/QtPictures.h"

#include "logo/Bitmap.h"

namespace flashweld {

namespace {

QRgb PixelAt(const Bitmap& bitmap, int x, int y) {
  const auto row = bitmap.Row(y);
  const int bits = bitmap.BitsPerPixel();
  if (bits <= 8) {
    const std::size_t bit = std::size_t(x) * bits;
    // Pixels are packed from the high bit down: at 4 bits, x = 3 starts at bit 12, so it is the
    // low half of row[1].
    const int index = (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1 << bits) - 1);
    const auto& palette = bitmap.Palette();
    if (std::size_t(index) >= palette.size()) return qRgb(0, 0, 0);
    const auto& entry = palette[std::size_t(index)];
    return qRgb(entry[2], entry[1], entry[0]);
  }
  if (bits == 16) {
    // Low byte first, five bits a colour; 31 scales to 255, and the top bit is ignored.
    const int value = row[2 * x] | row[2 * x + 1] << 8;
    return qRgb((value >> 10 & 31) * 255 / 31, (value >> 5 & 31) * 255 / 31,
                (value & 31) * 255 / 31);
  }
  const std::size_t at = std::size_t(x) * (bits / 8);
  return qRgb(row[at + 2], row[at + 1], row[at]);
}

}  // namespace

QIcon ApplicationIcon() {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/%1x%1/org.flashweld.Flashweld.png").arg(size),
                 QSize(size, size));
  }
  return icon;
}

QImage ToQImage(const Bitmap& bitmap) {
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  for (int y = 0; y < bitmap.Height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < bitmap.Width(); ++x) line[x] = PixelAt(bitmap, x, y);
  }
  return image;
}

}  // namespace flashweld
