/*
 * Draws the program's icon and its small button and folder pictures in code, reduced to a fixed
 * table of 16 colours. The button and folder pictures are written as rows of characters, which
 * fromRows turns into pixels. The icon is painted with shapes instead and gets a seventeenth,
 * transparent entry. The pictures come back as QPixmap, so a QGuiApplication must exist before
 * they are asked for.
 */
#include "ui/pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QVector>

namespace sonvero {

namespace {

// The 16 colours of the classic VGA palette.
QVector<QRgb> vga16() {
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// Picks the nearest table entry for each pixel, without dithering. The colours that fromRows sets
// are all in the table, so they come through unchanged; a new letter with a colour outside it
// would be shifted.
QImage to16Colours(const QImage& image) {
    return image.convertToFormat(QImage::Format_Indexed8, vga16(),
                                 Qt::ThresholdDither | Qt::AvoidDither);
}

// Each row of `rows` is one line of pixels: '#' black, 'o' grey, 'w' white, 'r' red,
// 'b' blue, '.' the white ground.
QPixmap fromRows(const char* const* rows, int width, int height) {
    // This format has no alpha, so the ground of these pictures is opaque white. Nothing checks
    // the sizes: rows must hold at least height strings of at least width characters.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            QRgb colour = qRgb(255, 255, 255);
            // 'y' is yellow and 'd' dark yellow, both used by the folders. 'w', '.' and unknown
            // characters fall to the default and stay white.
            switch (rows[y][x]) {
            case '#':
                colour = qRgb(0, 0, 0);
                break;
            case 'o':
                colour = qRgb(128, 128, 128);
                break;
            case 'r':
                colour = qRgb(128, 0, 0);
                break;
            case 'b':
                colour = qRgb(0, 0, 128);
                break;
            case 'y':
                colour = qRgb(255, 255, 0);
                break;
            case 'd':
                colour = qRgb(128, 128, 0);
                break;
            default:
                break;
            }
            image.setPixel(x, y, colour);
        }
    }
    return QPixmap::fromImage(to16Colours(image));
}

} // namespace

QImage programIcon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Antialiasing stays off, so painted pixels keep the exact pen and brush colours, which are
    // all in the table used below.
    QPainter p(&image);
    // A blue disc with a yellow pair of quavers.
    p.setPen(QPen(QColor(0, 0, 128), 1));
    p.setBrush(QColor(0, 0, 255));
    p.drawEllipse(1, 1, 29, 29);
    // Without a pen the shapes get no outline, which would widen the two-pixel stems.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 0));
    // Each stem ends the right side of its note head: the first head spans x 7 to 14, its stem 12
    // to 14. The second note is the same shape, 11 to the right and 3 higher, and the beam slopes
    // up by those 3.
    p.drawEllipse(7, 19, 7, 5);
    p.drawEllipse(18, 16, 7, 5);
    p.drawRect(12, 7, 2, 14);
    p.drawRect(23, 4, 2, 14);
    QPainterPath beam;
    beam.moveTo(12, 7);
    beam.lineTo(25, 4);
    beam.lineTo(25, 8);
    beam.lineTo(12, 11);
    beam.closeSubpath();
    p.drawPath(beam);
    // Painting has to be finished before the image is converted.
    p.end();
    // 16 colours; keep the transparent ground as a mask.
    QImage indexed = image.convertToFormat(QImage::Format_Indexed8, vga16() << qRgba(0, 0, 0, 0),
                                           Qt::ThresholdDither | Qt::AvoidDither);
    return indexed;
}

QPixmap copyPicture() {
    // 13 rows of 14 characters, matching the width and height passed below; change them together.
    static const char* const rows[] = {
        "########......", "#wwwwww#......", "#w####w#......", "#wwwwww#......", "#w####w######.",
        "#wwwwww#wwwww#", "#w####w#w###w#", "#wwwwww#wwwww#", "########w###w#", ".......#wwwww#",
        ".......#w###w#", ".......#wwwww#", ".......#######",
    };
    return fromRows(rows, 14, 13);
}

QPixmap cutPicture() {
    static const char* const rows[] = {
        "...#......#...", "...#......#...", "...#......#...", "....#....#....", "....#....#....",
        ".....#..#.....", "......##......", "......##......", ".....r..r.....", "..rrrr..rrrr..",
        ".r...r..r...r.", ".r...r..r...r.", ".r...r..r...r.", "..rrr....rrr..",
    };
    return fromRows(rows, 14, 14);
}

QPixmap deletePicture() {
    static const char* const rows[] = {
        "..............", ".##........##.", ".###......###.", "..###....###..", "...###..###...",
        "....######....", ".....####.....", ".....####.....", "....######....", "...###..###...",
        "..###....###..", ".###......###.", ".##........##.", "..............",
    };
    return fromRows(rows, 14, 14);
}

QPixmap folderPicture(bool open) {
    // The first six rows are the same in both pictures and both are 16 by 16, so swapping closed
    // for open leaves the folder's tab in place.
    static const char* const closed[] = {
        "................", "................", "..ddddd.........", ".dyyyyyd........",
        ".dyyyyyddddddd..", ".dyyyyyyyyyyyd..", ".dyyyyyyyyyyyd..", ".dyyyyyyyyyyyd..",
        ".dyyyyyyyyyyyd..", ".dyyyyyyyyyyyd..", ".dyyyyyyyyyyyd..", ".dyyyyyyyyyyyd..",
        ".ddddddddddddd..", "................", "................", "................",
    };
    static const char* const opened[] = {
        "................", "................", "..ddddd.........", ".dyyyyyd........",
        ".dyyyyyddddddd..", ".dyyyyyyyyyyyd..", ".dyyyddddddddddd", ".dyyd.yyyyyyyyd.",
        ".dyd.yyyyyyyyd..", ".ddd.yyyyyyyyd..", ".dd.yyyyyyyyd...", ".dd.yyyyyyyyd...",
        ".dddddddddddd...", "................", "................", "................",
    };
    return fromRows(open ? opened : closed, 16, 16);
}

} // namespace sonvero
