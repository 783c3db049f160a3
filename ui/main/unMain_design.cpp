// The window's design: one table of controls (name, kind, place, text, hint, kind settings),
// and the window's own properties.
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>
#include <stdexcept>

#include "hw/build_profile.hpp"
#include "ui/main/unMain.hpp"
#include "ui/main/window_design.hpp"
#include "ui/settings/text_formats.hpp"
#include "ui/widgets/Artwork.hpp"
#include "ui/widgets/TColorBox.hpp"
#include "ui/widgets/TVrArrow.hpp"
#include "ui/widgets/TVrBorder.hpp"
#include "ui/widgets/TVrCheckLed.hpp"
#include "ui/widgets/TVrGradient.hpp"
#include "ui/widgets/TVrMatrix.hpp"
#include "ui/widgets/TVrMediaButton.hpp"
#include "ui/widgets/TVrScrollText.hpp"
#include "ui/widgets/TVrStrEdit.hpp"
#include "ui/widgets/TVrTrackBar.hpp"
#include "ui/widgets/TVrTrayIcon.hpp"

namespace design {

using skyfon::BuildProfile;

// Creation order is stacking order (the gradient lowest, each frame below what it surrounds)
// and tab order.
const std::vector<Control>& Controls() {
  static const std::vector<Control> controls = {
      {"VrGradient1", Kind::Gradient, 0, -56, 385, 370, nullptr, nullptr},
      {"VrBorder1", Kind::Border, 8, 48, 217, 73, nullptr, nullptr},
      {"VrBorder2", Kind::Border, 8, 136, 369, 169, nullptr, nullptr},
      {"VrCheckLed2", Kind::CheckLed, 8, 8, 73, 25, "Power", "Click to turn power ON/OFF"},
      {"VrCheckLed1", Kind::CheckLed, 80, 8, 65, 25, "Stereo", "Click to select Stereo/Mono"},
      {"VrCheckLed7", Kind::CheckLed, 144, 8, 57, 25, "RDS",
       "Click to turn the RDS encoder ON or OFF"},
      {"VrArrow1", Kind::Arrow, 200, 8, 33, 25, nullptr, "Click to show/hide extra options"},
      {"VrMatrix1", Kind::Matrix, 16, 56, 168, 30, "100.000MHz", "Frequency display", 10},
      {"VrMediaButton1", Kind::MediaButton, 16, 88, 33, 25, nullptr, "Decrease by 1MHz",
       static_cast<int>(TVrMediaButton::Glyph::btPrev)},
      {"VrMediaButton4", Kind::MediaButton, 56, 88, 33, 25, nullptr,
       BuildProfile.FineStepDownHint, static_cast<int>(TVrMediaButton::Glyph::btBack)},
      {"VrMediaButton2", Kind::MediaButton, 112, 88, 33, 25, nullptr,
       BuildProfile.FineStepUpHint, static_cast<int>(TVrMediaButton::Glyph::btStep)},
      {"VrMediaButton3", Kind::MediaButton, 152, 88, 33, 25, nullptr, "Increase by 1MHz",
       static_cast<int>(TVrMediaButton::Glyph::btNext)},
      // MaxValue 15, tick spacing (and key step) 3.
      {"VrTrackBar1", Kind::TrackBar, 192, 56, 25, 57, nullptr, "Output power adjustment", 15, 3},
      {"VrCheckLed3", Kind::CheckLed, 232, 8, 145, 25, "Shut down at exit   ",
       "This will shut down the transmitter, when you exit this program"},
      {"VrCheckLed4", Kind::CheckLed, 232, 38, 145, 25, "Start with Windows",
       "This will start this program with Windows"},
      {"VrCheckLed5", Kind::CheckLed, 232, 68, 145, 25, "To tray at start      ",
       "Moves driver to tray at start"},
      {"VrScrollText1", Kind::ScrollText, 232, 98, 113, 25, nullptr,
       "Click to visit our website!"},
      {"ColorBox1", Kind::ColorBox, 351, 96, 30, 16, "clTeal", "Click to select background color"},
      {"ColorBox2", Kind::ColorBox, 351, 108, 30, 16, "clTeal", "Click to select background color"},
      {"Image1", Kind::Image, 272, 144, 96, 25, nullptr, nullptr},
      {"Label1", Kind::Label, 16, 152, 21, 13, "PS:", nullptr},
      {"Label2", Kind::Label, 16, 176, 22, 13, "RT:", nullptr},
      {"Label3", Kind::Label, 16, 208, 29, 13, "PTY:", nullptr},
      {"Label4", Kind::Label, 184, 208, 81, 13, "Country Code:", nullptr},
      {"Label13", Kind::Label, 16, 240, 88, 13, "Area coverage:", nullptr},
      {"Label5", Kind::Label, 184, 240, 109, 13, "Program reference:", nullptr},
      {"Label7", Kind::Label, 16, 272, 21, 13, "TP:", nullptr},
      {"Label6", Kind::Label, 112, 272, 85, 13, "Music/speech:", nullptr},
      // MaxLength 8 and 64: what can be typed; a longer text set from code is kept whole.
      {"VrStrEdit1", Kind::StrEdit, 40, 152, 113, 16, "AIRWAVES", nullptr, 8},
      {"VrStrEdit2", Kind::StrEdit, 40, 176, 329, 16, "AIRWAVES, NON-STOP LATEST HITS!", nullptr,
       64},
      {"ComboBox1", Kind::PickList, 48, 204, 105, 21, nullptr, nullptr},
      {"ComboBox2", Kind::EditList, 296, 204, 49, 21, "ComboBox2", nullptr},
      {"ComboBox3", Kind::EditList, 112, 236, 41, 21, "ComboBox3", nullptr},
      {"ComboBox4", Kind::EditList, 296, 236, 49, 21, "ComboBox4", nullptr},
      {"ComboBox5", Kind::EditList, 56, 268, 41, 21, "ComboBox5", nullptr},
      {"ComboBox6", Kind::EditList, 208, 268, 49, 21, "ComboBox6", nullptr},
      {"Button1", Kind::Button, 288, 272, 73, 25, "Update RDS", nullptr},
  };
  return controls;
}

const Control& Find(const char* name) {
  for (const Control& c : Controls()) {
    if (std::string_view(c.name) == name) return c;
  }
  throw std::logic_error(std::string("no control named ") + name + " in the design");
}

QStringList ListEntries(int list) {
  QStringList entries;
  switch (list) {
    case 1:
      entries = QStringList{"Undefined",      "News",          "Affairs",        "Info",
                 "Sport",          "Educate",       "Drama",          "Culture",
                 "Science",        "Varied",        "Pop music",      "Rock music",
                 "Easy music",     "Light music",   "Classics",       "Other music",
                 "Weather",        "Finance",       "Childrens program", "Social Affairs",
                 "Religion",       "Phone In",      "Travel",         "Leisure",
                 "Jazz music",     "Country music", "National music", "Oldies music",
                 "Folk music",     "Documentaries", "Alarm test",     "Alarm"};
      break;
    case 2:  // the hexadecimal digit of the country code, index + 1
      for (int i = 1; i <= 15; ++i) entries << QString::number(i, 16).toUpper();
      break;
    case 3:
      entries = QStringList{"L", "I", "N", "S"};
      for (int i = 1; i <= 12; ++i) entries << QStringLiteral("R%1").arg(i);
      break;
    case 4:
      for (int i = 0; i <= 255; ++i) entries << QString::number(i);
      break;
    case 5:
    case 6:
      entries = QStringList{"0", "1"};
      break;
    default:
      break;
  }
  return entries;
}

QFont WindowFont() {
  // The design's font is an 8-point sans serif 11 pixels high. Where it is missing, the size stays
  // 11 pixels and the face is chosen, not left to the system's substitute: faces of about its
  // width first, then a condensed one, whose captions fit the places the design gives them.
  QFont f;
#ifdef Q_OS_WIN
  f.setFamily(SansFaces().front());
#endif
  f.setFamilies(SansFaces());
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(11);
  return f;
}

QStringList SansFaces() {
#ifdef Q_OS_WIN
  // Windows' own faces first. The design's "MS Sans Serif" is a bitmap font that the toolkit does
  // not draw at every size; its TrueType twin stands in. Where Windows' faces are missing (Wine
  // without its fonts) the toolkit's own substitute would be a serif: the list goes on with the
  // sans faces such systems carry, and the first one present is named outright, so that no
  // control that copies the font (a list's line edit) can lose the list.
  static const QStringList faces = [] {
    QStringList list{QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                     QStringLiteral("Arial"),                QStringLiteral("Liberation Sans"),
                     QStringLiteral("Arimo"),                QStringLiteral("DejaVu Sans Condensed"),
                     QStringLiteral("Nimbus Sans"),          QStringLiteral("DejaVu Sans")};
    const QStringList present = QFontDatabase().families();
    while (list.size() > 1 && !present.contains(list.front(), Qt::CaseInsensitive)) {
      list.removeFirst();
    }
    return list;
  }();
  return faces;
#else
  return {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
          QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
          QStringLiteral("DejaVu Sans Condensed")};
#endif
}

int CaptionRoom(const Control& caption) {
  // Up to the nearest control to its right on the same line, or the client area's edge.
  int room = skyfon::BuildProfile.DesignClientWidth - caption.left;
  for (const Control& c : Controls()) {
    if (&c == &caption || c.kind == Kind::Gradient || c.kind == Kind::Border) continue;
    const bool sameLine = c.top < caption.top + caption.height && caption.top < c.top + c.height;
    if (sameLine && c.left > caption.left) room = std::min(room, c.left - caption.left);
  }
  return room;
}

}  // namespace design

namespace {

QFont BoldFont() {
  QFont f = design::WindowFont();
  f.setBold(true);
  return f;
}

// Whatever face the system gives, a caption is never cut: when it is wider than its place, its
// face is narrowed step by step until it fits.
void FitWidth(QWidget* w, int room) {
  QFont f = w->font();
  for (const int stretch : {100, 93, 87, 81, 75, 68, 62}) {
    f.setStretch(stretch);
    w->setFont(f);
    if (w->sizeHint().width() <= room) return;
  }
}

// Enter or Return on a focused push button presses it, as Space does. (The toolkit's own way,
// autoDefault, also changes how the Windows style draws the button, focused or not.)
class PressOnEnter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (!key->isAutoRepeat()) {
      if (auto* button = qobject_cast<QPushButton*>(watched)) button->click();
    }
    return true;
  }
};

QWidget* Create(const design::Control& c, QWidget* parent) {
  using design::Kind;
  const QString text = c.text ? QString::fromUtf8(c.text) : QString();
  QWidget* w = nullptr;
  switch (c.kind) {
    case Kind::Gradient:
      w = new TVrGradient(parent);
      break;
    case Kind::Border:
      w = new TVrBorder(parent);
      break;
    case Kind::CheckLed: {
      auto* led = new TVrCheckLed(parent);
      led->setFont(BoldFont());
      led->setCaption(text);
      FitWidth(led, c.width);
      w = led;
      break;
    }
    case Kind::Arrow: {
      auto* arrow = new TVrArrow(parent);
      arrow->setDirection(TVrArrow::Direction::pdRight);
      w = arrow;
      break;
    }
    case Kind::Matrix: {
      auto* matrix = new TVrMatrix(parent);
      matrix->setLeds(c.param);
      matrix->setText(text);
      w = matrix;
      break;
    }
    case Kind::MediaButton: {
      auto* button = new TVrMediaButton(parent);
      button->setGlyph(static_cast<TVrMediaButton::Glyph>(c.param));
      w = button;
      break;
    }
    case Kind::TrackBar: {
      auto* bar = new TVrTrackBar(parent);
      bar->setMaxValue(c.param);
      bar->setFrequency(c.param2);
      bar->setPosition(0);
      bar->setFocusPolicy(Qt::StrongFocus);
      w = bar;
      break;
    }
    case Kind::ScrollText: {
      auto* banner = new TVrScrollText(parent);
      QFont f(QStringLiteral("Orbit-B BT"));
#ifdef Q_OS_WIN
      // A face few systems carry: where it is missing, the window's sans faces.
      f.setFamilies(QStringList{QStringLiteral("Orbit-B BT")} + design::SansFaces());
      f.setStyleHint(QFont::SansSerif);
#endif
      f.setPixelSize(16);
      banner->setFont(f);
      banner->setText(TfoMain::BannerText());
      banner->setActive(true);
      w = banner;
      break;
    }
    case Kind::ColorBox: {
      auto* box = new TColorBox(parent);
      box->setFocusPolicy(Qt::ClickFocus);  // not in the tab order
      box->selectColor(skyfon::settings::StringToColor(c.text));
      w = box;
      break;
    }
    case Kind::Image: {
      auto* image = new QLabel(parent);
      image->setPixmap(QPixmap::fromImage(artwork::rdsLogo()));
      image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = image;
      break;
    }
    case Kind::Label: {
      auto* label = new QLabel(text, parent);
      label->setFont(BoldFont());
      FitWidth(label, design::CaptionRoom(c));
      label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
      label->setAttribute(Qt::WA_TranslucentBackground);
      w = label;
      break;
    }
    case Kind::StrEdit: {
      auto* edit = new TVrStrEdit(parent);
      QFont f(QStringLiteral("MS Sans Serif"));
#ifdef Q_OS_WIN
      f.setFamilies(design::SansFaces());
      f.setStyleHint(QFont::SansSerif);
#endif
      f.setPixelSize(13);
      f.setBold(true);
      edit->setFont(f);
      edit->setMaxLength(c.param);
      edit->setText(text);
      w = edit;
      break;
    }
    case Kind::PickList:
    case Kind::EditList: {
      auto* list = new QComboBox(parent);
      list->setView(new QListView(list));
      list->setFont(design::WindowFont());
      list->setStyleSheet(QStringLiteral(
          "QComboBox { color: lime; background: black; border: none; padding: 0 2px; }"
          "QComboBox QAbstractItemView { color: lime; background: black;"
          " selection-background-color: green; border: none; }"
          "QComboBox QAbstractItemView::item { min-height: 13px; }"));
      if (c.kind == Kind::EditList) {
        list->setEditable(true);
        // The text is the line edit's, which the list's style sheet would otherwise leave in the
        // application's font, larger than the pick-only list's.
        list->lineEdit()->setFont(list->font());
        list->setInsertPolicy(QComboBox::NoInsert);
        list->setCompleter(nullptr);
        list->setEditText(text);
      }
      w = list;
      break;
    }
    case Kind::Button: {
      auto* button = new QPushButton(text, parent);
      button->installEventFilter(new PressOnEnter(button));
      w = button;
      break;
    }
  }
  w->setObjectName(QString::fromUtf8(c.name));
  w->setGeometry(c.left, c.top, c.width, c.height);
  // Labels size themselves to their text (which fits its room, see FitWidth).
  if (c.kind == design::Kind::Label) w->adjustSize();
  if (c.hint && *c.hint) w->setToolTip(QString::fromUtf8(c.hint));
  return w;
}

template <class T>
T* Take(const QHash<QString, QWidget*>& made, const char* name) {
  T* w = qobject_cast<T*>(made.value(QString::fromUtf8(name)));
  if (!w) throw std::logic_error(std::string("design control missing or of another kind: ") + name);
  return w;
}

}  // namespace

void TfoMain::BuildDesign() {
  setObjectName(QStringLiteral("foMain"));
  setWindowTitle(QString::fromUtf8(skyfon::BuildProfile.Caption));
  // Single fixed border; system menu (with the close box) and minimise, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFont(design::WindowFont());
  // The menus' icon, for this window and every box of the program (the open-failure box comes
  // before the window is shown and has no owner).
  QApplication::setWindowIcon(artwork::programIcon());
  setWindowIcon(QApplication::windowIcon());
  setFixedSize(skyfon::BuildProfile.DesignClientWidth, skyfon::BuildProfile.DesignClientHeight);
  move(skyfon::BuildProfile.DesignLeft, skyfon::BuildProfile.DesignTop);

  QHash<QString, QWidget*> made;
  for (const design::Control& c : design::Controls()) made.insert(c.name, Create(c, this));

  VrGradient1 = Take<TVrGradient>(made, "VrGradient1");
  VrBorder1 = Take<TVrBorder>(made, "VrBorder1");
  VrBorder2 = Take<TVrBorder>(made, "VrBorder2");
  VrCheckLed2 = Take<TVrCheckLed>(made, "VrCheckLed2");
  VrCheckLed1 = Take<TVrCheckLed>(made, "VrCheckLed1");
  VrCheckLed7 = Take<TVrCheckLed>(made, "VrCheckLed7");
  VrArrow1 = Take<TVrArrow>(made, "VrArrow1");
  VrMatrix1 = Take<TVrMatrix>(made, "VrMatrix1");
  VrMediaButton1 = Take<TVrMediaButton>(made, "VrMediaButton1");
  VrMediaButton4 = Take<TVrMediaButton>(made, "VrMediaButton4");
  VrMediaButton2 = Take<TVrMediaButton>(made, "VrMediaButton2");
  VrMediaButton3 = Take<TVrMediaButton>(made, "VrMediaButton3");
  VrTrackBar1 = Take<TVrTrackBar>(made, "VrTrackBar1");
  VrCheckLed3 = Take<TVrCheckLed>(made, "VrCheckLed3");
  VrCheckLed4 = Take<TVrCheckLed>(made, "VrCheckLed4");
  VrCheckLed5 = Take<TVrCheckLed>(made, "VrCheckLed5");
  VrScrollText1 = Take<TVrScrollText>(made, "VrScrollText1");
  ColorBox1 = Take<TColorBox>(made, "ColorBox1");
  ColorBox2 = Take<TColorBox>(made, "ColorBox2");
  Image1 = Take<QLabel>(made, "Image1");
  Label1 = Take<QLabel>(made, "Label1");
  Label2 = Take<QLabel>(made, "Label2");
  Label3 = Take<QLabel>(made, "Label3");
  Label4 = Take<QLabel>(made, "Label4");
  Label13 = Take<QLabel>(made, "Label13");
  Label5 = Take<QLabel>(made, "Label5");
  Label7 = Take<QLabel>(made, "Label7");
  Label6 = Take<QLabel>(made, "Label6");
  VrStrEdit1 = Take<TVrStrEdit>(made, "VrStrEdit1");
  VrStrEdit2 = Take<TVrStrEdit>(made, "VrStrEdit2");
  ComboBox1 = Take<QComboBox>(made, "ComboBox1");
  ComboBox2 = Take<QComboBox>(made, "ComboBox2");
  ComboBox3 = Take<QComboBox>(made, "ComboBox3");
  ComboBox4 = Take<QComboBox>(made, "ComboBox4");
  ComboBox5 = Take<QComboBox>(made, "ComboBox5");
  ComboBox6 = Take<QComboBox>(made, "ComboBox6");
  Button1 = Take<QPushButton>(made, "Button1");

  // Gradient as designed: red at the edges, fuchsia in the middle.
  VrGradient1->setStartColor(QColor(255, 0, 0));
  VrGradient1->setEndColor(QColor(255, 0, 255));
  VrGradient1->lower();

  // The notification-area icon: hidden as designed; the same picture as the window.
  VrTrayIcon2 = new TVrTrayIcon(this);
  VrTrayIcon2->setObjectName(QStringLiteral("VrTrayIcon2"));
  VrTrayIcon2->setIcon(windowIcon());
  VrTrayIcon2->setMainWindow(this);
  VrTrayIcon2->setIconVisible(false);
}
