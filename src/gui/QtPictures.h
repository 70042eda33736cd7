#pragma once

#include <QIcon>
#include <QImage>

namespace flashweld {

class Bitmap;

// The picture as Qt shows it.
QImage ToQImage(const Bitmap& bitmap);

// The application's icon, in every size it comes in.
QIcon ApplicationIcon();

}  // namespace flashweld
