#pragma once

#include <QImage>

namespace flashweld {

class Bitmap;

// The picture as Qt shows it.
QImage ToQImage(const Bitmap& bitmap);

}  // namespace flashweld
