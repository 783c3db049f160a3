// The program's pictures: its icon, the artwork the menus show, and the RDS logo, drawn in code.
#include "ui/widgets/Artwork.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QStyle>
#include <QStyleOption>

// Outside any namespace, as the resource's initialiser is.
static void InitProgramIconResource() { Q_INIT_RESOURCE(program_icon); }

namespace artwork {

QList<int> programIconSizes() { return {16, 22, 24, 32, 48, 64, 128, 256}; }

namespace {

// The icon's pictures, each read when it is first asked for: a window's start needs none of them
// on some platforms and two on others, and reading all eight PNGs costs more than the rest of
// the window's icon handling. Answers as an icon of the eight files does: a picture of the
// smallest size that covers the one asked for (the largest when none does), scaled down to fit;
// disabled and selected pictures as the style makes them from it.
class ProgramIconEngine : public QIconEngine {
 public:
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int n = Best(size);
    return n <= size.width() && n <= size.height() ? QSize(n, n)
                                                   : QSize(n, n).scaled(size, Qt::KeepAspectRatio);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap picture = Picture(Best(size));
    if (picture.isNull()) return picture;
    const QSize fit = actualSize(size, mode, state);
    if (picture.size() != fit) {
      picture = picture.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QStyleOption option;
      option.palette = QApplication::palette();
      const QPixmap styled = QApplication::style()->generatedIconPixmap(mode, picture, &option);
      if (!styled.isNull()) picture = styled;
    }
    return picture;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const QPixmap picture = pixmap(rect.size(), mode, state);
    const QSize shown = picture.size();
    painter->drawPixmap(QRect(rect.topLeft() + QPoint((rect.width() - shown.width()) / 2,
                                                      (rect.height() - shown.height()) / 2),
                              shown),
                        picture);
  }

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
#else
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override {
#endif
    QList<QSize> sizes;
    if (mode != QIcon::Normal || state != QIcon::Off) return sizes;
    for (const int n : programIconSizes()) sizes << QSize(n, n);
    return sizes;
  }

  QIconEngine* clone() const override { return new ProgramIconEngine; }
  QString key() const override { return QStringLiteral("SkyfonProgramIcon"); }

 private:
  static int Best(const QSize& size) {
    const QList<int> sizes = programIconSizes();
    for (const int n : sizes) {
      if (n >= size.width() && n >= size.height()) return n;
    }
    return sizes.back();
  }

  QPixmap Picture(int n) {
    auto found = pictures_.find(n);
    if (found == pictures_.end()) {
      found = pictures_.insert(n, QPixmap(QStringLiteral(":/skyfon/icon/%1.png").arg(n), "PNG"));
    }
    return found.value();
  }

  QHash<int, QPixmap> pictures_;
};

}  // namespace

QIcon programIcon() {
  // The resource lives in a static library: initialised by name, or the linker leaves it out.
  InitProgramIconResource();
  return QIcon(new ProgramIconEngine);
}

QImage rdsLogo() {
#ifdef Q_OS_WIN
  // The application's face (the system's message font): Windows has no face named by the generic
  // name, and looking a missing face up makes the toolkit read the names of every installed font
  // first (seconds under Wine), only to fall back to the system's face.
  const QString face = QGuiApplication::font().family();
#else
  const QString face = QStringLiteral("Sans Serif");
#endif
  QImage img(96, 24, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Black rounded plate with "RDS" cut out in white, then the three words beside it.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawRoundedRect(QRectF(1, 1, 42, 22), 4, 4);
  QFont big(face);
  big.setBold(true);
  big.setPixelSize(16);
  p.setFont(big);
  p.setPen(Qt::white);
  p.drawText(QRectF(1, 1, 42, 22), Qt::AlignCenter, QStringLiteral("RDS"));
  QFont small(face);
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
