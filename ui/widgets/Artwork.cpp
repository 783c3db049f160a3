// The program's pictures: its icon, the artwork the menus show, and the RDS logo, drawn in code.
#include "ui/widgets/Artwork.hpp"

#include <QPainter>
#include <QPixmap>
#include <QString>

// Outside any namespace, as the resource's initialiser is.
static void InitProgramIconResource() { Q_INIT_RESOURCE(program_icon); }

namespace artwork {

QList<int> programIconSizes() { return {16, 22, 24, 32, 48, 64, 128, 256}; }

QIcon programIcon() {
  // The resource lives in a static library: initialised by name, or the linker leaves it out.
  InitProgramIconResource();
  QIcon icon;
  for (const int size : programIconSizes())
    icon.addFile(QStringLiteral(":/skyfon/icon/%1.png").arg(size), QSize(size, size));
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
