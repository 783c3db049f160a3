// Colour drop-down. The closed box is drawn by hand (swatch and a small arrow) because it is
// too narrow for the style's combo box; the list uses the ordinary view with icons.
#include "ui/widgets/TColorBox.hpp"

#include "ui/settings/text_formats.hpp"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace {
// A combo box whose entries each carry their colour as quint32 item data, which selection,
// painting and lookup all read back. The constructor fills in the standard colours, and
// selectColor adds or rewrites one further entry for any other colour. Both selectColor and
// onActivated record the colour in m_reported, and that record decides whether a user's pick
// counts as a change.
constexpr int kSwatchSize = 12;
constexpr int kArrowWidth = 9;
}  // namespace

const std::array<TColorBox::StandardColor, 16>& TColorBox::standardColors() {
  // The same 16 colours, in the same order, as the settings store reads and writes.
  static const std::array<StandardColor, 16> colors = [] {
    std::array<StandardColor, 16> result{};
    const auto& table = skyfon::settings::StandardColors();
    // The string_view only points at the identifier; it stays valid because the table's names are
    // string literals.
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = {table[i].ident, table[i].color};
    return result;
  }();
  return colors;
}

// Knows only the 16 standard names, unlike ColorToString: the system colour 0x8000000F gives
// "$8000000F" here, not "clBtnFace".
QString TColorBox::colorIdentifier(TColor color) {
  for (const StandardColor& c : standardColors())
    if (c.value == color)
      return QString::fromLatin1(c.identifier.data(), static_cast<qsizetype>(c.identifier.size()));
  return QStringLiteral("$%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<TColor> TColorBox::standardColor(std::string_view identifier) {
  for (const StandardColor& c : standardColors())
    if (c.identifier == identifier) return c.value;
  return std::nullopt;
}

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  for (const StandardColor& c : standardColors()) {
    // The list shows the name without its "cl" prefix, as colour pickers usually do.
    const std::string_view name = c.identifier.substr(2);
    addEntry(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), c.value);
  }
  // QComboBox makes the first item added to an empty box current, so the selection is cleared
  // again once the list is filled.
  setCurrentIndex(-1);
  view()->setMinimumWidth(100);
  // activated() also fires when the user picks the entry that is already current, which is why
  // onActivated compares colours.
  connect(this, QOverload<int>::of(&QComboBox::activated), this, &TColorBox::onActivated);
}

void TColorBox::addEntry(const QString& name, TColor color) {
  QPixmap swatch(kSwatchSize, kSwatchSize);
  swatch.fill(vr::toQColor(color));
  QPainter p(&swatch);
  p.setPen(Qt::black);
  p.drawRect(0, 0, kSwatchSize - 1, kSwatchSize - 1);
  // Painting must end before the pixmap is copied into the icon.
  p.end();
  addItem(QIcon(swatch), name, QVariant::fromValue<quint32>(color));
}

void TColorBox::selectColor(TColor color) {
  // The lookup compares variants, so it has to use the same quint32 type that addEntry stored.
  const int found = findData(QVariant::fromValue<quint32>(color));
  int index = found;
  if (found < 0) {
    const QString name = colorIdentifier(color);
    // The first other colour is appended as item 16, after items 0 to 15; later ones overwrite
    // that item. The remembered index holds only as long as entries are not removed or reordered.
    if (m_customIndex < 0) {
      addEntry(name, color);
      m_customIndex = count() - 1;
    } else {
      QPixmap swatch(kSwatchSize, kSwatchSize);
      swatch.fill(vr::toQColor(color));
      setItemIcon(m_customIndex, QIcon(swatch));
      setItemText(m_customIndex, name);
      setItemData(m_customIndex, QVariant::fromValue<quint32>(color));
    }
    index = m_customIndex;
  }
  // Recorded here so that the user picking this same colour afterwards raises nothing.
  m_reported = color;
  // QComboBox raises only currentIndexChanged/currentTextChanged here, never activated().
  setCurrentIndex(index);
  // When the extra entry was already current, setCurrentIndex sees no change of index, so the
  // repaint is requested here.
  update();
}

TColor TColorBox::selectedColor() const {
  const int index = currentIndex();
  // Black is also 0; only currentIndex() tells it apart from no selection.
  if (index < 0) return 0;
  return itemData(index).value<quint32>();
}

void TColorBox::onActivated(int index) {
  if (index < 0) return;
  const TColor color = selectedColor();
  // m_reported is empty until a first selection or pick, so a first pick counts as a change even
  // when it is black.
  if (m_reported == color) return;
  m_reported = color;
  emit changed();
}

QSize TColorBox::sizeHint() const { return {30, 16}; }
QSize TColorBox::minimumSizeHint() const { return {kSwatchSize + kArrowWidth + 4, 8}; }

void TColorBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Button));
  // At the hinted 30 x 16 the swatch covers x 2 to 17 and the arrow's area x 20 to 28, inside the
  // frame. qMax keeps the swatch at least one pixel wide and high in a tiny box.
  const QRect swatch(2, 2, qMax(1, width() - kArrowWidth - 5), qMax(1, height() - 4));
  drawSwatch(p, swatch);
  drawDropArrow(p, QRect(width() - kArrowWidth - 1, 0, kArrowWidth, height()));
  p.setBrush(Qt::NoBrush);
  p.setPen(palette().color(QPalette::Dark));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TColorBox::drawSwatch(QPainter& p, const QRect& r) const {
  if (currentIndex() < 0) return;
  p.fillRect(r, vr::toQColor(selectedColor()));
  p.setPen(Qt::black);
  p.drawRect(r.adjusted(0, 0, -1, -1));
  if (hasFocus()) {
    p.setPen(QPen(Qt::white, 1, Qt::DotLine));
    p.drawRect(r.adjusted(1, 1, -2, -2));
  }
}

void TColorBox::drawDropArrow(QPainter& p, const QRect& r) const {
  const int cx = r.center().x();
  const int cy = r.center().y();
  p.setPen(Qt::NoPen);
  p.setBrush(palette().color(QPalette::ButtonText));
  p.drawPolygon(QPolygon({QPoint(cx - 3, cy - 1), QPoint(cx + 3, cy - 1), QPoint(cx, cy + 2)}));
}

void TColorBox::keyPressEvent(QKeyEvent* event) {
  // Typing into the box opens its list, where the typed letters then find the colour.
  if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
    // Space is printable and opens the list too; keys without printable text, such as the arrows,
    // go on to QComboBox.
    showPopup();
    event->accept();
    return;
  }
  QComboBox::keyPressEvent(event);
}
