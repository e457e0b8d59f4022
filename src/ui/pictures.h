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
// The folder list's pictures, 16 x 16: an open folder on the way down, a closed one below.
QPixmap folderPicture(bool open);

} // namespace sonvero
