#include "NodeImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int kSize = 32;

// The root: a shield, what the firewall stands for.
void drawShield(QPainter& p) {
    QPainterPath s;
    s.moveTo(16, 2);
    s.lineTo(28, 7);
    s.cubicTo(28, 18, 23, 25, 16, 30);
    s.cubicTo(9, 25, 4, 18, 4, 7);
    s.closeSubpath();
    p.fillPath(s, QColor(40, 90, 170));
    p.strokePath(s, QPen(QColor(20, 50, 110), 1.5));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(14.5, 20.5), QPointF(22, 11)}));
}

// An instance: a server with a lamp on.
void drawServer(QPainter& p) {
    p.setPen(QPen(QColor(50, 50, 60), 1.5));
    for (int y : {5, 17}) {
        p.setBrush(QColor(150, 155, 170));
        p.drawRoundedRect(QRectF(4, y, 24, 10), 2, 2);
        p.setBrush(QColor(60, 190, 70));
        p.drawEllipse(QRectF(21, y + 3.5, 3.5, 3.5));
        p.drawLine(QPointF(8, y + 5), QPointF(17, y + 5));
    }
}

// A filled polygon with its edge drawn.
void drawPolygon(QPainter& p, const QPolygonF& corners, const QColor& fill, const QColor& edge, qreal width) {
    QPainterPath path;
    path.addPolygon(corners);
    path.closeSubpath();
    p.fillPath(path, fill);
    p.strokePath(path, QPen(edge, width));
}

// The configuration node: a folder.
void drawFolder(QPainter& p) {
    drawPolygon(p, {{3, 8}, {12, 8}, {15, 11}, {29, 11}, {29, 27}, {3, 27}}, QColor(235, 190, 70),
                QColor(150, 110, 20), 1.5);
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.drawLine(QPointF(3, 14), QPointF(29, 14));
}

// A sheet of paper, the base of the group and log pictures.
void drawSheet(QPainter& p) {
    p.setPen(QPen(QColor(80, 80, 90), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6, 3, 20, 26));
}

// A settings group: a sheet with three sliders.
void drawSettings(QPainter& p) {
    drawSheet(p);
    const qreal knobs[] = {19, 12, 16};
    for (int i = 0; i < 3; ++i) {
        const qreal y = 9 + i * 7;
        p.setPen(QPen(QColor(120, 120, 130), 1.5));
        p.drawLine(QPointF(9, y), QPointF(23, y));
        p.setPen(QPen(QColor(30, 70, 140), 1));
        p.setBrush(QColor(70, 130, 210));
        p.drawRect(QRectF(knobs[i] - 2, y - 2.5, 4, 5));
    }
}

// The activity log: a sheet of lines.
void drawLog(QPainter& p) {
    drawSheet(p);
    p.setPen(QPen(QColor(90, 90, 100), 1.5));
    const qreal ends[] = {22, 20, 23, 17, 21};
    for (int i = 0; i < 5; ++i) p.drawLine(QPointF(9, 8 + i * 4.5), QPointF(ends[i], 8 + i * 4.5));
}

// The alert log: a sheet of lines under a warning sign.
void drawAlertLog(QPainter& p) {
    drawLog(p);
    drawPolygon(p, {{22, 14}, {31, 30}, {13, 30}}, QColor(215, 50, 40), QColor(130, 20, 20), 1);
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(22, 19.5), QPointF(22, 24.5));
    p.drawPoint(QPointF(22, 27.5));
}

}  // namespace

QIcon NodeImages_image(NodeKind kind) {
    if (kind == NodeKind::None) return {};
    QPixmap pix(kSize, kSize);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case NodeKind::Root: drawShield(p); break;
    case NodeKind::Instance: drawServer(p); break;
    case NodeKind::ConfigSettings: drawFolder(p); break;
    case NodeKind::Group: drawSettings(p); break;
    case NodeKind::LogFile: drawLog(p); break;
    case NodeKind::AlertLogFile: drawAlertLog(p); break;
    case NodeKind::None: break;
    }
    p.end();
    return QIcon(pix);
}
