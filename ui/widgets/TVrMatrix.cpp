// Dot-matrix text display. Painted in logical units (one unit per dot pitch) and then scaled
// to the widget, so the cells always fill it whatever its size.
#include "ui/widgets/TVrMatrix.hpp"

#include "ui/widgets/DotFont5x7.hpp"
#include "ui/widgets/VrPalette.hpp"

#include <QPainter>

namespace {
constexpr int kDotsX = 5;
constexpr int kDotsY = 7;
constexpr int kCellPitch = kDotsX + 1;      // one dark column between cells
constexpr int kBorder = 1;                  // dark margin around the cells, in dots
const QColor kUnlitDot{0, 48, 0};           // an unlit LED still shows faintly
}  // namespace

TVrMatrix::TVrMatrix(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVrMatrix::setLeds(int cells) {
  cells = qMax(1, cells);
  if (cells == m_cells) return;
  m_cells = cells;
  updateGeometry();
  update();
}

void TVrMatrix::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  update();
}

QSize TVrMatrix::sizeHint() const {
  return {(m_cells * kCellPitch - 1 + 2 * kBorder) * 3, (kDotsY + 2 * kBorder) * 3};
}

void TVrMatrix::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), vr::kBlack);
  p.setRenderHint(QPainter::Antialiasing);
  const double logicalW = m_cells * kCellPitch - 1 + 2 * kBorder;
  const double logicalH = kDotsY + 2 * kBorder;
  p.scale(width() / logicalW, height() / logicalH);
  p.translate(kBorder, kBorder);
  const auto codes = m_text.toUcs4();  // QList in Qt 6, QVector in Qt 5
  for (int cell = 0; cell < m_cells; ++cell) {
    const char32_t ch = cell < codes.size() ? codes[cell] : U' ';
    drawCell(p, cell, ch);
  }
}

void TVrMatrix::drawCell(QPainter& p, int cell, char32_t ch) const {
  const vr::DotGlyph glyph = vr::dotGlyph(ch).value_or(vr::missingDotGlyph());
  p.setPen(Qt::NoPen);
  for (int row = 0; row < kDotsY; ++row) {
    for (int col = 0; col < kDotsX; ++col) {
      const bool lit = (glyph[static_cast<std::size_t>(row)] >> (kDotsX - 1 - col)) & 1u;
      p.setBrush(lit ? vr::kLime : kUnlitDot);
      p.drawEllipse(QRectF(cell * kCellPitch + col + 0.1, row + 0.1, 0.8, 0.8));
    }
  }
}
