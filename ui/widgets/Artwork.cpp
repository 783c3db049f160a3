// The program's pictures. Drawn in a logical square/box and scaled, so the icon can be rendered
// at any size a platform asks for.
#include "ui/widgets/Artwork.hpp"

#include "ui/widgets/VrPalette.hpp"

#include <QPainter>
#include <QPainterPath>

namespace artwork {
namespace {

void drawMast(QPainter& p) {
  // A lattice mast on a small base, in a 32 x 32 box.
  p.setPen(QPen(vr::kLime, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(16, 12), QPointF(10, 29));
  p.drawLine(QPointF(16, 12), QPointF(22, 29));
  p.drawLine(QPointF(12.2, 23), QPointF(19.8, 23));
  p.drawLine(QPointF(13.6, 19), QPointF(18.4, 19));
  p.drawLine(QPointF(12.2, 23), QPointF(18.4, 19));
  p.setBrush(vr::kLime);
  p.drawEllipse(QPointF(16, 10.5), 2, 2);
}

void drawWaves(QPainter& p) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(vr::kLime, 1.6, Qt::SolidLine, Qt::RoundCap));
  for (int i = 1; i <= 2; ++i) {
    const double r = 3.5 * i + 1;
    const QRectF box(16 - r, 10.5 - r, 2 * r, 2 * r);
    p.drawArc(box, -40 * 16, 80 * 16);   // right side
    p.drawArc(box, 140 * 16, 80 * 16);   // left side
  }
}

}  // namespace

QImage programIconImage(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  p.setPen(QPen(vr::kBlack, 1));
  p.setBrush(QColor(0, 0, 160));
  p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 5, 5);
  drawWaves(p);
  drawMast(p);
  return img;
}

QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64})
    icon.addPixmap(QPixmap::fromImage(programIconImage(size)));
  return icon;
}

QImage rdsLogo() {
  QImage img(96, 24, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Black rounded plate with "RDS" cut out in white, then the three words beside it.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawRoundedRect(QRectF(1, 1, 42, 22), 4, 4);
  QFont big(QStringLiteral("Sans Serif"));
  big.setBold(true);
  big.setPixelSize(16);
  p.setFont(big);
  p.setPen(Qt::white);
  p.drawText(QRectF(1, 1, 42, 22), Qt::AlignCenter, QStringLiteral("RDS"));
  QFont small(QStringLiteral("Sans Serif"));
  small.setBold(true);
  small.setPixelSize(7);
  p.setFont(small);
  p.setPen(Qt::black);
  const QStringList words{QStringLiteral("RADIO"), QStringLiteral("DATA"),
                          QStringLiteral("SYSTEM")};
  for (int i = 0; i < words.size(); ++i)
    p.drawText(QRectF(47, 1 + 7.5 * i, 48, 7.5), Qt::AlignLeft | Qt::AlignVCenter, words[i]);
  return img;
}

}  // namespace artwork
