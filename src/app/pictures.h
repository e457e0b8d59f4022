#pragma once

#include <QImage>
#include <QPixmap>

namespace sonvero {

// The program icon: 32 x 32, 16 colours.
QImage programIcon();
// Popup pictures on white, 16 colours: two overlapping pages (14 x 13), scissors and a black
// cross (14 x 14).
QPixmap copyPicture();
QPixmap cutPicture();
QPixmap deletePicture();

} // namespace sonvero
