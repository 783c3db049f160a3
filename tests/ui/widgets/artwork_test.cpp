// The program's pictures: the icon's sizes, and the logo black on white.
#include "ui/widgets/Artwork.hpp"

#include <gtest/gtest.h>

namespace {

// The icon's pictures are built into the library: each size is there, whole and drawn.
TEST(Artwork, ProgramIconHoldsEachSizeOfItsArtwork) {
  const QIcon icon = artwork::programIcon();
  for (const int n : artwork::programIconSizes()) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(n, n)));
    const QImage image = icon.pixmap(n, n).toImage();
    ASSERT_EQ(image.size(), QSize(n, n));
    int opaque = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (qAlpha(image.pixel(x, y)) > 0) ++opaque;
    EXPECT_GT(opaque, n * n / 2);
  }
}

// Sizes between and beyond the pictures, as a window, a menu or the tray asks for them: the
// smallest picture that covers the size, scaled down to it; never scaled up past the largest.
// The style's disabled picture is drawn from the same one.
TEST(Artwork, ProgramIconAnswersEachSizeFromThePictureThatCoversIt) {
  const QIcon icon = artwork::programIcon();
  const struct {
    int asked;
    int given;
  } cases[] = {{8, 8}, {16, 16}, {20, 20}, {40, 40}, {200, 200}, {256, 256}, {300, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(icon.actualSize(QSize(c.asked, c.asked)), QSize(c.given, c.given));
    const QImage image = icon.pixmap(c.asked, c.asked).toImage();
    ASSERT_EQ(image.size(), QSize(c.given, c.given));
    EXPECT_GT(qAlpha(image.pixel(c.given / 2, c.given / 2)), 0);
  }
  EXPECT_TRUE(icon.availableSizes(QIcon::Disabled).isEmpty());
  const QImage normal = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage disabled =
      icon.pixmap(32, 32, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(disabled.size(), QSize(32, 32));
  EXPECT_NE(disabled, normal);
}

TEST(Artwork, RdsLogoIs96By24BlackOnWhite) {
  const QImage logo = artwork::rdsLogo();
  ASSERT_EQ(logo.size(), QSize(96, 24));
  int dark = 0, light = 0;
  for (int y = 0; y < logo.height(); ++y)
    for (int x = 0; x < logo.width(); ++x) {
      const QColor c = logo.pixelColor(x, y);
      EXPECT_EQ(c.red(), c.green());
      EXPECT_EQ(c.green(), c.blue());
      if (c.red() < 64) ++dark;
      if (c.red() > 192) ++light;
    }
  EXPECT_GT(dark, 200);
  EXPECT_GT(light, 96 * 24 / 3);
  EXPECT_EQ(logo.pixelColor(95, 23), QColor(Qt::white));
}

}  // namespace
