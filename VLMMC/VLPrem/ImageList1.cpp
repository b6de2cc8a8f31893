/*
 * Each toolbar picture is drawn on a fresh 32-pixel transparent pixmap with antialiasing, one
 * drawing function per shape. An unavailable picture comes from the same function called with
 * false, which passes each of its colours through shade. Find has one picture only, so its
 * function takes no flag.
 */
#include "ImageList1.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int kSize = 32;

// An unavailable colour becomes a grey confined to 160 to 223: qGray 0 gives 160 and qGray 255
// gives 160 + 63 = 223. So every greyed part stays light and close in tone.
QColor shade(QColor c, bool available) {
    if (available) return c;
    const int g = qGray(c.rgb());
    return QColor(160 + g / 4, 160 + g / 4, 160 + g / 4);
}

void drawStart(QPainter& p, bool on) {
    QPainterPath tri;
    tri.moveTo(9, 6);
    tri.lineTo(26, 16);
    tri.lineTo(9, 26);
    tri.closeSubpath();
    p.fillPath(tri, shade(QColor(40, 150, 50), on));
    p.strokePath(tri, QPen(shade(QColor(20, 90, 30), on), 1.5));
}

void drawStop(QPainter& p, bool on) {
    QRectF r(8, 8, 16, 16);
    p.setPen(QPen(shade(QColor(120, 20, 20), on), 1.5));
    p.setBrush(shade(QColor(200, 40, 40), on));
    p.drawRoundedRect(r, 2, 2);
}

// A run-again arrow around the start triangle, so it reads apart from the
// console's own Refresh.
void drawRestart(QPainter& p, bool on) {
    const QColor c = shade(QColor(30, 90, 190), on);
    p.setPen(QPen(c, 3, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree: the ring starts at 110° and sweeps 290°,
    // leaving a gap from 40° to 110°. The head drawn next sits at the arc's start and points into
    // that gap.
    p.drawArc(QRectF(4, 4, 24, 24), 110 * 16, 290 * 16);
    QPainterPath head;
    head.moveTo(11, 0.5);
    head.lineTo(19, 5);
    head.lineTo(10.5, 10);
    head.closeSubpath();
    p.fillPath(head, c);
    QPainterPath tri;
    tri.moveTo(13, 10);
    tri.lineTo(22, 16);
    tri.lineTo(13, 22);
    tri.closeSubpath();
    p.fillPath(tri, shade(QColor(40, 150, 50), on));
}

void drawFind(QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 3));
    p.setBrush(QColor(200, 225, 250));
    p.drawEllipse(QRectF(5, 5, 15, 15));
    p.setPen(QPen(QColor(90, 60, 30), 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(19, 19), QPointF(27, 27));
}

void drawPrint(QPainter& p, bool on) {
    p.setPen(QPen(shade(QColor(60, 60, 60), on), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(10, 4, 12, 10));  // the sheet going in
    p.setBrush(shade(QColor(110, 110, 120), on));
    p.drawRoundedRect(QRectF(4, 12, 24, 11), 2, 2);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 19, 14, 9));  // the sheet coming out
    p.setPen(QPen(shade(QColor(40, 40, 40), on), 1));
    p.drawLine(QPointF(11, 22.5), QPointF(21, 22.5));
    p.drawLine(QPointF(11, 25.5), QPointF(19, 25.5));
}

}  // namespace

QIcon ImageList1_image(int index) {
    // The check relies on indexes 1 to 9 being consecutive; any other index returns a null icon
    // before anything is painted.
    if (index < IMAGE_START || index > IMAGE_PRINT) return {};
    QPixmap pix(kSize, kSize);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case IMAGE_START: drawStart(p, true); break;
    case IMAGE_STOP: drawStop(p, true); break;
    case IMAGE_RESTART: drawRestart(p, true); break;
    case IMAGE_START_OFF: drawStart(p, false); break;
    case IMAGE_STOP_OFF: drawStop(p, false); break;
    case IMAGE_RESTART_OFF: drawRestart(p, false); break;
    case IMAGE_FIND: drawFind(p); break;
    case IMAGE_PRINT_OFF: drawPrint(p, false); break;
    case IMAGE_PRINT: drawPrint(p, true); break;
    }
    // The painter must finish on the pixmap before the pixmap is turned into the icon.
    p.end();
    return QIcon(pix);
}
