// The program's pictures: sizes, and the logo black on white.
#include "ui/widgets/Artwork.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Artwork, ProgramIconIs32By32AndNotEmpty) {
  const QImage icon = artwork::programIconImage();
  EXPECT_EQ(icon.size(), QSize(32, 32));
  int opaque = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (qAlpha(icon.pixel(x, y)) > 0) ++opaque;
  EXPECT_GT(opaque, 32 * 32 / 2);
  EXPECT_FALSE(artwork::programIcon().isNull());
  EXPECT_FALSE(artwork::programIcon().availableSizes().isEmpty());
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
