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
