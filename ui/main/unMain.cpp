// The control window's life cycle (create, activate, close), its handlers and the RDS update.
#include "ui/main/unMain.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <variant>

#include "hw/build_profile.hpp"
#include "hw/busy_wait.hpp"
#include "transmitter/i2c.hpp"
#include "transmitter/skyfon.hpp"
#include "ui/main/carried_text.hpp"
#include "ui/main/encoder_link.hpp"
#include "ui/main/frequency_text.hpp"
#include "ui/main/look_report.hpp"
#if SKYFON_MPRIS
#include "ui/inputs/mpris_now_playing.hpp"
#endif
#include "ui/inputs/now_playing.hpp"
#include "ui/main/now_playing_text.hpp"
#include "ui/main/qt_text.hpp"
#include "ui/main/rds_sequence.hpp"
#include "ui/inputs/remote_text.hpp"
#include "ui/main/window_design.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/settings/settings_store.hpp"
#include "ui/settings/text_formats.hpp"
#include "ui/widgets/TColorBox.hpp"
#include "ui/widgets/TVrArrow.hpp"
#include "ui/widgets/TVrCheckLed.hpp"
#include "ui/widgets/TVrGradient.hpp"
#include "ui/widgets/TVrMatrix.hpp"
#include "ui/widgets/TVrMediaButton.hpp"
#include "ui/widgets/TVrScrollText.hpp"
#include "ui/widgets/TVrStrEdit.hpp"
#include "ui/widgets/TVrTrackBar.hpp"
#include "ui/widgets/TVrTrayIcon.hpp"
#include "ui/widgets/VrPalette.hpp"

namespace st = skyfon::settings;
using skyfon::BuildProfile;

const char* const TfoMain::kWebPage = "https://www.example.com/skyfon";

namespace {

// Settings of the live radiotext, beside the window's own in the same group.
constexpr char kNowPlayingFileKey[] = "NowPlayingFile";
constexpr char kNowPlayingTemplateKey[] = "NowPlayingTemplate";
constexpr char kNowPlayingWhenStoppedKey[] = "NowPlayingWhenStopped";

// What a now-playing source names: a media player ("mpris:NAME"), or else a file.
const QString kPlayerScheme = QString::fromLatin1(skyfon::now_playing::kPlayerScheme.data(),
                                                  skyfon::now_playing::kPlayerScheme.size());
bool NamesPlayer(const QString& source) { return source.startsWith(kPlayerScheme); }

// The characters of a now-playing template that the card's character set lacks, each once.
QString TemplateLacks(const QString& pattern) {
  return skyfon::remote::NotCarried(pattern, skyfon::text::EncoderCarries);
}
// A stored template as it is followed: what the card lacks is left out as it is of a title (a
// template stored before such templates were refused).
QString StoredTemplateOnAir(const QString& pattern) {
  if (TemplateLacks(pattern).isEmpty()) return pattern;
  return skyfon::text::CarriedTitle(pattern, skyfon::text::EncoderCarries);
}

TfoMain::Reporter& ReporterHook() {
  static TfoMain::Reporter reporter;
  return reporter;
}

// What helps when the card does not open: on Windows the slot and the kit's driver; on Linux the
// card list, the group that the udev rule gives the card to, and the simulated card.
#ifdef _WIN32
const char* const kOpenFailureText =
    "Unable to open Skyfon card. Try to move Skyfon to another PCI slot or reinstall the driver. "
    "Last reported error: ";
#else
const char* const kOpenFailureText =
    "Unable to open Skyfon card. Start this program with --list-cards to see which card it finds "
    "and why it cannot open it. To use the card, your user must be a member of the group skyfon, "
    "to which the udev rule gives the card (log in again after joining it). To try the program "
    "without the card, start it with SKYFON_DRIVER=sim. Last reported error: ";
#endif

QColor ToQColor(st::TColor c) { return vr::toQColor(c); }

TfoMain::WriteObserver& WriteObserverHook() {
  static TfoMain::WriteObserver observer;
  return observer;
}

// A setting the store refused to take. Handlers let it out only after the card and the window
// have taken the change, so that "done, but not stored" can be told from a refusal.
class NotStored : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the store refused the latest write the window made (false while it made none): what
// a value that waits for its turn will meet.
bool& LatestWriteRefused() {
  static bool refused = false;
  return refused;
}

void Write(const std::string& name, const std::string& value) {
  try {
    st::WriteSetting(name, st::kSection, value);
  } catch (const st::SettingsError& e) {
    LatestWriteRefused() = true;
    throw NotStored(e.what());
  }
  LatestWriteRefused() = false;
  if (WriteObserverHook()) WriteObserverHook()(name, value);
}

// Runs `step`; a NotStored failure is kept in `first` (the first one only) instead of ending the
// handler, so that the steps after it still reach the card.
void KeepNotStored(std::exception_ptr& first, const std::function<void()>& step) {
  try {
    step();
  } catch (const NotStored&) {
    if (!first) first = std::current_exception();
  }
}

std::string Read(const std::string& name, const std::string& firstRunValue) {
  return st::ReadSettingOr(name, firstRunValue);
}

// The toolkit's default error report ends a message with a full stop.
QString WithFullStop(QString message) {
  if (!message.endsWith(QLatin1Char('.'))) message += QLatin1Char('.');
  return message;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation, reports

TfoMain::TfoMain(QWidget* parent) : QWidget(parent) {
  LatestWriteRefused() = false;
  BuildDesign();
  ConnectHandlers();
  nowPlaying_ = new TNowPlaying(this);
  connect(nowPlaying_, &TNowPlaying::radioTextRead, this, &TfoMain::LiveRadioText);
  connect(nowPlaying_, &TNowPlaying::unsuitable, this, [](const QString& problem) {
    std::fprintf(stderr,
                 "now-playing file not read: %s; the RT stays as it is (name a regular file with "
                 "--now-playing)\n",
                 problem.toUtf8().constData());
  });
  encoderLink_ = new TEncoderLink(*this);
#if SKYFON_MPRIS
  player_ = new TMprisNowPlaying(this);
  connect(player_, &TMprisNowPlaying::radioTextRead, this, &TfoMain::PlayerRadioText);
  connect(player_, &TMprisNowPlaying::stopped, this, &TfoMain::PlayerStopped);
  connect(player_, &TMprisNowPlaying::unavailable, this, [](const QString& problem) {
    std::fprintf(stderr, "now-playing: %s; no media player is followed until a session bus is "
                 "there\n",
                 problem.toUtf8().constData());
  });
#endif
  liveTimer_ = new QTimer(this);
  liveTimer_->setSingleShot(true);
  connect(liveTimer_, &QTimer::timeout, this, &TfoMain::SendNextLiveFrame);
  FormCreate();
}

TfoMain::~TfoMain() = default;

QString TfoMain::BannerText() {
  return QStringLiteral("\u00A9 %1 Velmora. All rights reserved.   "
                        "Visit %2 for support, program updates and the latest information.")
      .arg(BuildProfile.Year)
      .arg(QString::fromUtf8(kWebPage));
}

void TfoMain::SetReporter(Reporter reporter) { ReporterHook() = std::move(reporter); }

void TfoMain::SetWriteObserverForTesting(WriteObserver observer) {
  WriteObserverHook() = std::move(observer);
}

void TfoMain::Report(QWidget* owner, const ErrorReport& report) {
  if (ReporterHook()) {
    ReporterHook()(owner, report);
    return;
  }
  QMessageBox box(QMessageBox::Critical, report.title, report.text, QMessageBox::Ok, owner);
  box.exec();
}

void TfoMain::ReportException(std::exception_ptr failure) {
  QString message;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    message = skyfon::text::FromSetting(e.what());
  } catch (...) {
    message = QStringLiteral("Unknown failure");
  }
  Report(this, {QString::fromUtf8(BuildProfile.AppTitle), WithFullStop(message)});
}

void TfoMain::RunHandler(void (TfoMain::*handler)()) {
  if (closed_) return;  // nothing drives the card after FormClose
  try {
    (this->*handler)();
  } catch (...) {
    if (stepDepth_ > 0) {
      if (!stepFailure_) stepFailure_ = std::current_exception();
    } else {
      ReportException(std::current_exception());
    }
  }
}

void TfoMain::RaiseFromStep(const std::function<void()>& setControl) {
  stepFailure_ = nullptr;
  ++stepDepth_;
  try {
    setControl();
  } catch (...) {
    --stepDepth_;
    throw;
  }
  --stepDepth_;
  if (stepFailure_) {
    std::exception_ptr failure = stepFailure_;
    stepFailure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

void TfoMain::ConnectHandlers() {
  auto on = [this](auto* sender, auto signal, void (TfoMain::*handler)()) {
    connect(sender, signal, this, [this, handler] { RunHandler(handler); });
  };
  on(VrMediaButton1, &TVrMediaButton::clicked, &TfoMain::VrMediaButton1Click);
  on(VrMediaButton4, &TVrMediaButton::clicked, &TfoMain::VrMediaButton4Click);
  on(VrMediaButton2, &TVrMediaButton::clicked, &TfoMain::VrMediaButton2Click);
  on(VrMediaButton3, &TVrMediaButton::clicked, &TfoMain::VrMediaButton3Click);
  on(VrTrackBar1, &TVrTrackBar::changed, &TfoMain::VrTrackBar1Change);
  on(VrCheckLed2, &TVrCheckLed::changed, &TfoMain::VrCheckLed2Change);
  on(VrCheckLed1, &TVrCheckLed::changed, &TfoMain::VrCheckLed1Change);
  on(VrCheckLed7, &TVrCheckLed::changed, &TfoMain::VrCheckLed7Change);
  on(VrStrEdit1, &TVrStrEdit::changed, &TfoMain::VrStrEdit1Change);
  on(VrStrEdit2, &TVrStrEdit::changed, &TfoMain::VrStrEdit2Change);
  on(Button1, &QPushButton::clicked, &TfoMain::Button1Click);
  on(VrArrow1, &TVrArrow::clicked, &TfoMain::VrArrow1Click);
  on(VrCheckLed3, &TVrCheckLed::changed, &TfoMain::VrCheckLed3Change);
  on(VrCheckLed4, &TVrCheckLed::changed, &TfoMain::VrCheckLed4Change);
  on(VrCheckLed5, &TVrCheckLed::changed, &TfoMain::VrCheckLed5Change);
  on(VrTrayIcon2, &TVrTrayIcon::dblClick, &TfoMain::VrTrayIcon2DblClick);
  on(ColorBox1, &TColorBox::changed, &TfoMain::ColorBox1Change);
  on(ColorBox2, &TColorBox::changed, &TfoMain::ColorBox2Change);
  on(VrScrollText1, &TVrScrollText::clicked, &TfoMain::VrScrollText1Click);

  // A list changes when the user picks an entry and, for the editable ones, when the user edits
  // the text (which selects the entry of that text, or none). Selecting from code raises nothing.
  const std::pair<QComboBox*, void (TfoMain::*)()> lists[] = {
      {ComboBox1, &TfoMain::ComboBox1Change}, {ComboBox2, &TfoMain::ComboBox2Change},
      {ComboBox3, &TfoMain::ComboBox3Change}, {ComboBox4, &TfoMain::ComboBox4Change},
      {ComboBox5, &TfoMain::ComboBox5Change}, {ComboBox6, &TfoMain::ComboBox6Change}};
  for (const auto& [list, handler] : lists) {
    connect(list, qOverload<int>(&QComboBox::activated), this,
            [this, h = handler] { RunHandler(h); });
    if (list->lineEdit()) {
      connect(list->lineEdit(), &QLineEdit::textEdited, this, [this, list = list, h = handler] {
        SyncEditedList(list);
        RunHandler(h);
      });
    }
  }
}

void TfoMain::SyncEditedList(QComboBox* list) {
  QLineEdit* edit = list->lineEdit();
  const QString typed = edit->text();
  const int match = list->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (match == list->currentIndex()) return;
  const int cursor = edit->cursorPosition();
  list->setCurrentIndex(match);
  if (edit->text() != typed) edit->setText(typed);  // deselecting clears the text: keep it
  edit->setCursorPosition(cursor);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void TfoMain::FormCreate() {
  card_ = std::make_unique<skyfon::TSkyfonCard>();
  if (!card_->Open()) {
    Report(nullptr, {QStringLiteral("Error"),
                     QString::fromUtf8(kOpenFailureText) +
                         skyfon::text::FromSetting(card_->LastError())});
  }
}

bool TfoMain::event(QEvent* e) {
  const bool result = QWidget::event(e);
  // The outer size is fitted again whenever the frame may have changed. A window shown again
  // after it was hidden (restored from the tray) is not framed yet when it is shown: its frame is
  // known by the time it is activated.
  if (e->type() == QEvent::Move || e->type() == QEvent::Show || e->type() == QEvent::WindowActivate) {
    FitOuterSize();
  }
  // The activation sequence runs once per run, when the window first becomes the active one.
  if (e->type() == QEvent::WindowActivate && !activated_ && !closed_) FormActivate();
  return result;
}

void TfoMain::FormActivate() {
  if (activated_) return;
  activated_ = true;
  try {
    ActivationSteps();
  } catch (...) {
    ReportException(std::current_exception());
  }
  StartNowPlaying();
  activationEnded_ = true;
  encoderLink_->Start();
  if (skyfon::look::Requested()) skyfon::look::Report(*this, std::cerr);
}

void TfoMain::StartNowPlaying() {
  try {
    const std::string file = Read(kNowPlayingFileKey, "");
    if (file.empty() || file == "empty") return;
    std::string pattern = Read(kNowPlayingTemplateKey, "");
    if (pattern == "empty") pattern.clear();
    const QString stored = skyfon::text::FromSetting(pattern);
    // A stored template that can show no title is followed as it stands, but said once.
    const std::string problem = skyfon::now_playing::TemplateProblem(stored.toStdU16String());
    if (!problem.empty()) {
      std::fprintf(stderr, "now-playing template: %s (set another with --now-playing-template)\n",
                   problem.c_str());
    }
    const QString lacks = TemplateLacks(stored);
    if (!lacks.isEmpty()) {
      std::fprintf(stderr, "now-playing template: it holds %s, which the card's character set "
                   "cannot carry; left out of the RT (set another with --now-playing-template)\n",
                   lacks.toUtf8().constData());
    }
    const QString source = skyfon::text::FromSetting(file);
#if !SKYFON_MPRIS
    if (NamesPlayer(source)) {
      std::fprintf(stderr, "now-playing: %s is followed only where a desktop's session bus is "
                   "(Linux); the RT stays as it is\n", file.c_str());
    }
#endif
    FollowNowPlaying(source, StoredTemplateOnAir(stored));
  } catch (...) {
    ReportException(std::current_exception());
  }
}

void TfoMain::ActivationSteps() {
  skyfon::TSkyfonCard& card = *card_;
  // 1. The compact size.
  SetOuterSize(design::kCompactWidth, design::kCompactHeight);
  // 2. The tray hint names what the display shows now.
  VrTrayIcon2->setHint(QString::fromStdString(skyfon::freq::TrayHint(
      skyfon::text::ToSetting(VrMatrix1->text()))));
  // 3. The stored frequency text, as read.
  const QString storedFreq = skyfon::text::FromSetting(Read(st::key::Freq, st::first_run::Freq));
  VrMatrix1->setText(storedFreq);
  // 4. Power.
  if (st::IsYes(Read(st::key::PowerOn, st::first_run::PowerOn))) {
    RaiseFromStep([this] { VrCheckLed2->setChecked(true); });
    card.PowerOn();
    StepFrequency(0);
  } else {
    card.PowerOff();
    RaiseFromStep([this] { VrCheckLed2->setChecked(false); });
    // The tuning to 87.500MHz stores that text for a moment; the stored frequency is put back
    // even when the tuning fails (a bad stored Power), so that failure does not lose it.
    VrMatrix1->setText(QStringLiteral("87.500MHz"));
    std::exception_ptr tuningFailure;
    try {
      StepFrequency(0);
    } catch (...) {
      tuningFailure = std::current_exception();
    }
    VrMatrix1->setText(storedFreq);
    Write(st::key::Freq, skyfon::text::ToSetting(storedFreq));
    if (tuningFailure) std::rethrow_exception(tuningFailure);
  }
  // 5. Power level; the bar clamps it to 0..15.
  const int level = st::StrToInt(Read(st::key::Power, st::first_run::PowerActivation));
  RaiseFromStep([this, level] { VrTrackBar1->setPosition(level); });
  // 6, 7. PS and RT.
  const QString ps = skyfon::text::FromSetting(Read(st::key::PS, st::first_run::PS));
  RaiseFromStep([this, &ps] { VrStrEdit1->setText(ps); });
  const QString rt = skyfon::text::FromSetting(Read(st::key::RT, st::first_run::RT));
  RaiseFromStep([this, &rt] { VrStrEdit2->setText(rt); });
  // 8, 9. Gradient colours; selecting in the colour boxes raises nothing.
  const st::TColor start = st::StringToColor(Read(st::key::Color, st::first_run::Color));
  VrGradient1->setStartColor(ToQColor(start));
  ColorBox1->selectColor(start);
  const st::TColor end = st::StringToColor(Read(st::key::EndColor, st::first_run::EndColor));
  VrGradient1->setEndColor(ToQColor(end));
  ColorBox2->selectColor(end);
  // 10. Stereo.
  if (st::IsYes(Read(st::key::Stereo, st::first_run::Stereo))) {
    card.Stereo();
    RaiseFromStep([this] { VrCheckLed1->setChecked(true); });
  } else {
    card.Mono();
    RaiseFromStep([this] { VrCheckLed1->setChecked(false); });
  }
  // 11, 12. RDS and shut-down LEDs.
  const bool rds = st::IsYes(Read(st::key::Rds, st::first_run::Rds));
  RaiseFromStep([this, rds] { VrCheckLed7->setChecked(rds); });
  const bool shutDown = st::IsYes(Read(st::key::ShutDownAtExit, st::first_run::ShutDownAtExit));
  RaiseFromStep([this, shutDown] { VrCheckLed3->setChecked(shutDown); });
  // 13. The RDS lists.
  FillAndSelectLists();
  // 14. Autostart: checking the LED rewrites the entry with this program's path.
  const bool autostart = st::ReadAutostart() != "empty";
  RaiseFromStep([this, autostart] { VrCheckLed4->setChecked(autostart); });
  // 15. To the tray at start.
  if (st::IsYes(Read(st::key::MoveToTray, st::first_run::MoveToTray))) {
    if (TVrTrayIcon::isTrayAvailable()) {
      VrTrayIcon2->setIconVisible(true);
      VrTrayIcon2->HideToTray();
    } else {
      showMinimized();  // no notification area: hiding would leave no way back
    }
    RaiseFromStep([this] { VrCheckLed5->setChecked(true); });
  } else {
    VrTrayIcon2->setIconVisible(false);
    VrTrayIcon2->RestoreFromTray();
    RaiseFromStep([this] { VrCheckLed5->setChecked(false); });
  }
}

void TfoMain::FillAndSelectLists() {
  struct ListSetting {
    QComboBox* list;
    const char* setting;
    const char* firstRun;
  };
  const ListSetting lists[] = {
      {ComboBox1, st::key::PTY, st::first_run::PTY}, {ComboBox2, st::key::PIC, st::first_run::PIC},
      {ComboBox3, st::key::PIA, st::first_run::PIA}, {ComboBox4, st::key::PIP, st::first_run::PIP},
      {ComboBox5, st::key::TP, st::first_run::TP},   {ComboBox6, st::key::MS, st::first_run::MS}};
  int number = 1;
  for (const ListSetting& l : lists) {
    const QString designText = l.list->currentText();
    l.list->addItems(design::ListEntries(number++));
    // Adding to an empty list selects its first entry: start from no selection.
    l.list->setCurrentIndex(-1);
    if (l.list->isEditable()) l.list->setEditText(designText);
    const int index = st::StrToInt(Read(l.setting, l.firstRun));
    if (index >= 0 && index < l.list->count()) l.list->setCurrentIndex(index);
  }
}

void TfoMain::closeEvent(QCloseEvent* e) {
  if (!closed_) FormClose();
  e->accept();
}

void TfoMain::FormClose() {
  closed_ = true;
  FollowNowPlaying({}, {});
  encoderLink_->Stop();
  liveTimer_->stop();
  liveFrames_.clear();
  try {
    if (VrCheckLed3->isChecked()) card_->PowerOff();
    card_->Close();
  } catch (...) {
    ReportException(std::current_exception());
  }
  card_.reset();
  VrTrayIcon2->setIconVisible(false);
}

void TfoMain::SetOuterSize(int width, int height) {
  wantedOuter_ = QSize(width, height);
  FitOuterSize();
}

void TfoMain::FitOuterSize() {
  if (!wantedOuter_.isValid()) return;
  // The frame's size is known only once the window system has framed the window; until then
  // frameGeometry() equals geometry() and the size is fitted again when the frame appears. A
  // window shown again after it was hidden (restored from the tray) is unframed for a moment: the
  // frame it had stands in for the one it is about to get.
  QSize frame = frameGeometry().size() - geometry().size();
  if (frame.isNull() && knownFrame_.isValid()) {
    frame = knownFrame_;
  } else if (!frame.isNull()) {
    knownFrame_ = frame;
  }
  const QSize client = wantedOuter_ - frame;
  if (size() != client || minimumSize() != client || maximumSize() != client) setFixedSize(client);
}

// ---------------------------------------------------------------------------------------------
// Frequency, power and stereo

void TfoMain::StepFrequency(std::int32_t deltaKHz, std::optional<int> level) {
  const std::uint32_t value =
      skyfon::freq::ReadFrequencyText(skyfon::text::ToSetting(VrMatrix1->text()));
  const std::uint32_t f = skyfon::freq::WrapFrequency(value, deltaKHz, BuildProfile.LowerBoundKHz,
                                                      BuildProfile.UpperBoundKHz);
  VrMatrix1->setText(QString::fromStdString(skyfon::freq::FrequencyText(f, BuildProfile.FrequencyDigits)));
  const std::string shown = skyfon::text::ToSetting(VrMatrix1->text());
  VrTrayIcon2->setHint(QString::fromStdString(skyfon::freq::TrayHint(shown)));
  // The display shows the new frequency from here on: the card gets it even when the store
  // refuses it.
  std::exception_ptr notStored;
  KeepNotStored(notStored, [&shown] { Write(st::key::Freq, shown); });
  if (!level) level = st::StrToInt(Read(st::key::Power, st::first_run::PowerTuning));
  card_->SetFrequency(f, static_cast<std::uint8_t>(*level & 0xFF));
  if (notStored) std::rethrow_exception(notStored);
}

void TfoMain::VrMediaButton1Click() { StepFrequency(-1000); }
void TfoMain::VrMediaButton4Click() {
  StepFrequency(-static_cast<std::int32_t>(BuildProfile.FineStepKHz));
}
void TfoMain::VrMediaButton2Click() {
  StepFrequency(static_cast<std::int32_t>(BuildProfile.FineStepKHz));
}
void TfoMain::VrMediaButton3Click() { StepFrequency(1000); }

void TfoMain::VrTrackBar1Change() {
  // The tuning reads the level from the store; when the store refused it, the bar's own level
  // goes to the card, so that the card has what the bar shows.
  std::exception_ptr notStored;
  KeepNotStored(notStored, [this] { Write(st::key::Power, st::IntToStr(VrTrackBar1->position())); });
  KeepNotStored(notStored, [this, &notStored] {
    StepFrequency(0, notStored ? std::optional<int>(VrTrackBar1->position()) : std::nullopt);
  });
  if (notStored) std::rethrow_exception(notStored);
}

void TfoMain::VrCheckLed2Change() {
  if (VrCheckLed2->isChecked()) {
    card_->PowerOn();
    std::exception_ptr notStored;
    KeepNotStored(notStored, [this] { StepFrequency(0); });
    KeepNotStored(notStored, [] { Write(st::key::PowerOn, "Yes"); });
    if (notStored) std::rethrow_exception(notStored);
  } else {
    card_->PowerOff();
    Write(st::key::PowerOn, "No");
  }
}

void TfoMain::VrCheckLed1Change() {
  if (VrCheckLed1->isChecked()) {
    card_->Stereo();
    Write(st::key::Stereo, "Yes");
  } else {
    card_->Mono();
    Write(st::key::Stereo, "No");
  }
}

// ---------------------------------------------------------------------------------------------
// RDS panel

void TfoMain::VrCheckLed7Change() { Write(st::key::Rds, st::YesNo(VrCheckLed7->isChecked())); }
void TfoMain::VrStrEdit1Change() { Write(st::key::PS, skyfon::text::ToSetting(VrStrEdit1->text())); }
void TfoMain::VrStrEdit2Change() {
  // A title from a now-playing source goes on air but is not the station's RT: the store keeps
  // the one typed or set by command, which a player's titles give way to.
  if (nowPlayingWriting_) return;
  playerHoldsRt_ = false;
  Write(st::key::RT, skyfon::text::ToSetting(VrStrEdit2->text()));
}

void TfoMain::StoreListIndex(const char* setting, const QComboBox* list) {
  Write(setting, st::IntToStr(list->currentIndex()));
}

void TfoMain::ComboBox1Change() { StoreListIndex(st::key::PTY, ComboBox1); }
void TfoMain::ComboBox2Change() { StoreListIndex(st::key::PIC, ComboBox2); }
void TfoMain::ComboBox3Change() { StoreListIndex(st::key::PIA, ComboBox3); }
void TfoMain::ComboBox4Change() { StoreListIndex(st::key::PIP, ComboBox4); }
void TfoMain::ComboBox5Change() { StoreListIndex(st::key::TP, ComboBox5); }
void TfoMain::ComboBox6Change() { StoreListIndex(st::key::MS, ComboBox6); }

void TfoMain::Button1Click() { UpdateRds(); }

skyfon::rds::PanelValues TfoMain::Panel() const {
  skyfon::rds::PanelValues panel;
  panel.pty = ComboBox1->currentIndex();
  panel.pic = ComboBox2->currentIndex();
  panel.pip = ComboBox4->currentIndex();
  panel.tp = ComboBox5->currentIndex();
  panel.ms = ComboBox6->currentIndex();
  panel.ps = skyfon::text::ToEncoder(VrStrEdit1->text());
  panel.rt = skyfon::text::ToEncoder(VrStrEdit2->text());
  return panel;
}

void TfoMain::UpdateRds() {
  // The sequence runs without a break for the message loop (nothing can change the panel
  // meanwhile), so the panel is read once; the button's caption is the only progress shown.
  const skyfon::rds::PanelValues panel = Panel();
  auto showCaption = [this](const std::string& caption) {
    Button1->setText(skyfon::text::FromEncoder(caption));
    Button1->repaint();
  };
#if SKYFON_PROFILE == 2005
  for (const skyfon::rds::MemoryWrite& w : skyfon::rds::MemoryWrites2005(panel)) {
    showCaption(w.caption);
    skyfon::I2C::WriteRdsMemory(w.bank, w.offset, w.value);
    skyfon::busy::Wait(skyfon::busy::Kind::CountDown, BuildProfile.RdsPauseCount);
  }
#else
  for (const skyfon::rds::Command& c : skyfon::rds::Commands2006(panel)) {
    if (c.caption) showCaption(*c.caption);
    skyfon::I2C::SendRdsCommand(c.name, c.value);
    if (c.pauseAfter) skyfon::busy::Wait(skyfon::busy::Kind::CountDown, BuildProfile.RdsPauseCount);
  }
#endif
  Button1->setText(QStringLiteral("Update RDS"));
  Button1->repaint();
  lastEncoderWrite_.start();
}

// ---------------------------------------------------------------------------------------------
// Requests from outside, live radiotext

TfoMain::Outcome TfoMain::ApplyFromOutside(const std::function<void()>& setControl) {
  using Kind = Outcome::Kind;
  if (closed_) return {Kind::Refused, QStringLiteral("the window is closing")};
  try {
    RaiseFromStep(setControl);
  } catch (const NotStored& e) {
    return {Kind::NotStored, skyfon::text::FromSetting(e.what())};
  } catch (const std::exception& e) {
    return {Kind::Refused, skyfon::text::FromSetting(e.what())};
  } catch (...) {
    return {Kind::Refused, QStringLiteral("Unknown failure")};
  }
  return {};
}

void TfoMain::BringToFront() {
  // As the tray icon's double click: the icon goes, the window comes back in front.
  RunHandler(&TfoMain::VrTrayIcon2DblClick);
}

QStringList TfoMain::StatusLines() const {
  auto yes = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
  QStringList lines{QStringLiteral("frequency=") + VrMatrix1->text(),
                    QStringLiteral("power=%1").arg(VrTrackBar1->position()),
                    QStringLiteral("transmitter=") + yes(VrCheckLed2->isChecked()),
                    QStringLiteral("stereo=") + yes(VrCheckLed1->isChecked()),
                    QStringLiteral("ps=") + VrStrEdit1->text(),
                    QStringLiteral("rt=") + VrStrEdit2->text(),
                    QStringLiteral("card=") + (card_ && card_->IsOpen() ? QStringLiteral("open")
                                                                        : QStringLiteral("closed")),
                    QStringLiteral("now_playing=") + NowPlayingSource(),
                    QStringLiteral("encoder_port=") + encoderLink_->StatusText()};
  lines << encoderLink_->GateStatusLines();
  lines << encoderLink_->AddressStatusLines();
#if SKYFON_MPRIS
  // The media player followed now (empty: none yet), when the source names one.
  if (player_->Active()) lines << QStringLiteral("now_playing_player=") + player_->Followed();
#endif
  return lines;
}

int TfoMain::LivePauseMs() {
  // Spinning a 64th of the pause is quick; twice the scaled time leaves a margin for a machine
  // that spins faster when it is not measured. The quickest of a few spins: scaled 128 times, one
  // spin that the scheduler interrupted on a busy machine would stretch every pause to seconds.
  static const int pause = [] {
    constexpr std::uint32_t kPart = 64;
    constexpr unsigned kSamples = 8;
    const auto spent = skyfon::busy::QuietSpinTime(skyfon::busy::Kind::CountDown,
                                                   BuildProfile.RdsPauseCount / kPart, kSamples);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(spent * kPart * 2).count();
    return static_cast<int>(std::max<long long>(ms, 1));
  }();
  return pause;
}

void TfoMain::LiveRadioText(const QString& text) {
  // A blank title (a file emptied between two songs) leaves the radiotext as it is.
  if (text.isEmpty()) return;
  nowPlayingWriting_ = true;
  SendLiveRadioText(text);
  nowPlayingWriting_ = false;
}

void TfoMain::SendLiveRadioText(const QString& text) {
  if (closed_ || text == VrStrEdit2->text()) return;
  const Outcome outcome = ApplyFromOutside([this, &text] { VrStrEdit2->setText(text); });
  if (outcome.kind != Outcome::Kind::Done) {
    std::fprintf(stderr, "live radiotext not stored: %s\n", outcome.message.toUtf8().constData());
  }
  // The field shows the new text unless the change was refused: then the encoder gets it too.
  if (outcome.kind == Outcome::Kind::Refused) return;
  // A title may hold characters the card's character set lacks: they go out as '?', said once
  // per text.
  const QString lacking =
      skyfon::remote::NotCarried(VrStrEdit2->text(), skyfon::text::EncoderCarries);
  if (!lacking.isEmpty()) {
    std::fprintf(stderr, "live radiotext: the card's character set lacks %s; sent as '?'\n",
                 lacking.toUtf8().constData());
  }
  SendLive(skyfon::rds::Part::Rt);
}

void TfoMain::SendLive(skyfon::rds::Part part) {
  if (closed_) return;
  // Frames of an earlier value of this part not yet sent are dropped: the new value replaces
  // them all; those of other parts keep their turn.
  liveFrames_.erase(std::remove_if(liveFrames_.begin(), liveFrames_.end(),
                                   [part](const LiveFrame& f) { return f.part == part; }),
                    liveFrames_.end());
#if SKYFON_PROFILE == 2005
  for (const skyfon::rds::MemoryWrite& w : skyfon::rds::MemoryWrites2005(Panel(), part)) {
    liveFrames_.push_back({part, [w] { skyfon::I2C::WriteRdsMemory(w.bank, w.offset, w.value); }});
  }
#else
  for (const skyfon::rds::Command& c : skyfon::rds::Commands2006(Panel(), part)) {
    liveFrames_.push_back({part, [c] { skyfon::I2C::SendRdsCommand(c.name, c.value); }});
  }
#endif
  if (!liveTimer_->isActive()) {
    const qint64 since = lastEncoderWrite_.isValid() ? lastEncoderWrite_.elapsed() : LivePauseMs();
    liveTimer_->start(static_cast<int>(std::max<qint64>(0, LivePauseMs() - since)));
  }
}

void TfoMain::SendNextLiveFrame() {
  if (closed_ || liveFrames_.empty()) return;
  // One whole frame, its bit delays counted as always; other controls' frames come only between.
  const std::function<void()> frame = std::move(liveFrames_.front().send);
  liveFrames_.pop_front();
  frame();
  lastEncoderWrite_.start();
  if (!liveFrames_.empty()) liveTimer_->start(LivePauseMs());
}

QString TfoMain::NowPlayingSource() const {
#if SKYFON_MPRIS
  if (player_->Active()) return kPlayerScheme + player_->Name();
#endif
  return nowPlaying_->Path();
}

void TfoMain::FollowNowPlaying(const QString& source, const QString& pattern) {
  const bool player = NamesPlayer(source);
  nowPlaying_->SetSource(player ? QString() : source, pattern);
#if SKYFON_MPRIS
  if (player) {
    player_->SetSource(source.mid(kPlayerScheme.size()), pattern);
  } else {
    player_->Stop();
  }
#endif
  if (!player) playerHoldsRt_ = false;
}

void TfoMain::PlayerRadioText(const QString& text) {
  if (!playerHoldsRt_) {
    // The station's RT is the stored one (the field may show a title of the file before).
    rtBeforePlayer_ = VrStrEdit2->text();
    try {
      rtBeforePlayer_ = skyfon::text::FromSetting(Read(st::key::RT, st::first_run::RT));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "now-playing: %s; a stop goes back to the RT shown before\n", e.what());
    }
  }
  LiveRadioText(text);
  playerHoldsRt_ = true;
}

void TfoMain::PlayerStopped() {
  if (!playerHoldsRt_ || closed_) return;
  // A damaged or unknown choice keeps the title, as the first run does.
  std::string choice;
  try {
    choice = Read(kNowPlayingWhenStoppedKey, "keep");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "now-playing: %s; the last title stays\n", e.what());
  }
  if (choice != "stored") return;
  playerHoldsRt_ = false;
  // The station's RT again, as the store holds it.
  nowPlayingWriting_ = true;
  SendLiveRadioText(rtBeforePlayer_);
  nowPlayingWriting_ = false;
}

std::optional<QString> TfoMain::SetNowPlayingWhenStopped(const QString& choice) {
  if (choice != QLatin1String("keep") && choice != QLatin1String("stored")) {
    return QStringLiteral("'%1' is no choice for a paused or stopped player: keep or stored")
        .arg(choice);
  }
  try {
    Write(kNowPlayingWhenStoppedKey, choice.toStdString());
  } catch (const std::exception& e) {
    return skyfon::text::FromSetting(e.what());
  }
#if SKYFON_MPRIS
  // A player known to be paused now, whose title the RT still shows, goes by the new choice at
  // once (one whose state is not known yet, as just after a change of source, does not).
  if (player_->Active() && player_->Stopped()) PlayerStopped();
#endif
  return std::nullopt;
}

std::optional<QString> TfoMain::SetNowPlayingFile(const QString& path) {
  if (NamesPlayer(path)) {
#if SKYFON_MPRIS
    if (!skyfon::inputs::IsPlayerName(path.mid(kPlayerScheme.size()))) {
      return QStringLiteral("'%1' names no media player: after mpris: comes the end of its bus "
                            "name (letters, digits, _ and -, elements joined by dots), or nothing "
                            "for the first player that plays; a file is named as ./%1")
          .arg(path);
    }
#else
    return QStringLiteral("this program follows no media player here (mpris: needs a Linux "
                          "desktop's session bus); a file is named as ./%1")
        .arg(path);
#endif
  } else if (!path.isEmpty()) {
    // Only a regular file is followed; one that is not there yet is, once it is.
    const skyfon::now_playing::PathVerdict verdict =
        skyfon::now_playing::CheckPath(skyfon::text::ToNativePath(path), path.toStdString());
    if (verdict.refused) return QString::fromStdString(verdict.text);
  }
  try {
    Write(kNowPlayingFileKey, skyfon::text::ToSetting(path));
    std::string pattern = Read(kNowPlayingTemplateKey, "");
    if (pattern == "empty") pattern.clear();
    FollowNowPlaying(path, StoredTemplateOnAir(skyfon::text::FromSetting(pattern)));
  } catch (const std::exception& e) {
    return skyfon::text::FromSetting(e.what());
  }
  return std::nullopt;
}

std::optional<QString> TfoMain::SetNowPlayingTemplate(const QString& given) {
  const QString pattern = skyfon::remote::Composed(given);
  const std::string problem = skyfon::now_playing::TemplateProblem(pattern.toStdU16String());
  if (!problem.empty()) return QString::fromStdString(problem);
  // Refused as an RT of such characters is: they would be in every title.
  const QString lacks = TemplateLacks(pattern);
  if (!lacks.isEmpty()) {
    return QStringLiteral("the template holds %1, which the card's character set cannot carry")
        .arg(lacks);
  }
  try {
    Write(kNowPlayingTemplateKey, skyfon::text::ToSetting(pattern));
    const QString source = NowPlayingSource();
    if (!source.isEmpty()) FollowNowPlaying(source, pattern);
  } catch (const std::exception& e) {
    return skyfon::text::FromSetting(e.what());
  }
  return std::nullopt;
}

bool TfoMain::StoreRefusesWrites() const { return LatestWriteRefused(); }

std::optional<QString> TfoMain::SetEncoderPort(const QString& value) {
  QString stored;
  if (std::optional<QString> refusal = encoderLink_->Switch(value, &stored)) return refusal;
  try {
    Write(TEncoderLink::kSetting, skyfon::text::ToSetting(stored));
  } catch (const std::exception& e) {
    return skyfon::text::FromSetting(e.what());
  }
  return std::nullopt;
}

std::optional<QString> TfoMain::SetEncoderPortAllow(const QString& value) {
  std::variant<skyfon::inputs::peer::AllowList, QString> checked = encoderLink_->CheckAllowed(value);
  if (const QString* refusal = std::get_if<QString>(&checked)) return *refusal;
  auto& list = std::get<skyfon::inputs::peer::AllowList>(checked);
  try {
    Write(TEncoderLink::kAllowSetting, skyfon::text::ToSetting(QString::fromStdString(list.Text())));
  } catch (const std::exception& e) {
    return skyfon::text::FromSetting(e.what());
  }
  encoderLink_->SetAllowed(std::move(list));
  return std::nullopt;
}

std::optional<QString> TfoMain::SetEncoderAddress(skyfon::inputs::UecpAddressPart part,
                                                  const QString& value) {
  const std::variant<std::uint16_t, QString> address = TEncoderLink::ParseAddress(part, value);
  if (const QString* refusal = std::get_if<QString>(&address)) return *refusal;
  try {
    Write(TEncoderLink::InfoOf(part).setting, std::to_string(std::get<std::uint16_t>(address)));
  } catch (const std::exception& e) {
    return skyfon::text::FromSetting(e.what());
  }
  encoderLink_->UseAddress(part, std::get<std::uint16_t>(address));
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Chrome

void TfoMain::VrArrow1Click() {
  if (VrArrow1->direction() == TVrArrow::Direction::pdRight) {
    VrArrow1->setDirection(TVrArrow::Direction::pdLeft);
    SetOuterSize(design::kOptionsWidth,
                 VrCheckLed7->isChecked() ? design::kOptionsRdsHeight : design::kCompactHeight);
  } else {
    VrArrow1->setDirection(TVrArrow::Direction::pdRight);
    SetOuterSize(design::kCompactWidth, design::kCompactHeight);
  }
}

void TfoMain::VrCheckLed3Change() {
  Write(st::key::ShutDownAtExit, st::YesNo(VrCheckLed3->isChecked()));
}

void TfoMain::VrCheckLed4Change() {
  const bool on = VrCheckLed4->isChecked();
  try {
    st::SetAutostart(on);
  } catch (const st::SettingsError& e) {
    throw NotStored(e.what());
  }
  if (WriteObserverHook()) WriteObserverHook()("(autostart)", on ? "on" : "off");
}

void TfoMain::VrCheckLed5Change() { Write(st::key::MoveToTray, st::YesNo(VrCheckLed5->isChecked())); }

void TfoMain::VrTrayIcon2DblClick() {
  VrTrayIcon2->setIconVisible(false);
  VrTrayIcon2->RestoreFromTray();
}

void TfoMain::ColorBox1Change() {
  const st::TColor c = ColorBox1->selectedColor();
  VrGradient1->setStartColor(ToQColor(c));
  Write(st::key::Color, st::ColorToString(c));
}

void TfoMain::ColorBox2Change() {
  const st::TColor c = ColorBox2->selectedColor();
  VrGradient1->setEndColor(ToQColor(c));
  Write(st::key::EndColor, st::ColorToString(c));
}

void TfoMain::VrScrollText1Click() {
  // A failure to open the page is not shown.
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(kWebPage)));
}
