// The control window foMain: the program's only window. It owns the card object, keeps every
// control in step with its stored setting and with the card, and runs the RDS update.
//
// Failure flow: a handler never lets an exception reach Qt. Every control signal goes through
// RunHandler(), which runs the handler and either reports its failure (the user raised it) or,
// while an activation step is setting a control from code, hands the failure back to that step,
// which rethrows it so that the whole activation ends there.
#pragma once

#include <QElapsedTimer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/inputs/encoder_protocol.hpp"
#include "ui/main/rds_sequence.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class TEncoderLink;
class TMprisNowPlaying;
class TNowPlaying;
class TColorBox;
class TVrArrow;
class TVrBorder;
class TVrCheckLed;
class TVrGradient;
class TVrMatrix;
class TVrMediaButton;
class TVrScrollText;
class TVrStrEdit;
class TVrTrackBar;
class TVrTrayIcon;

namespace skyfon {
class TSkyfonCard;
}

// What the window shows the user when something fails: a message box with an error icon.
struct ErrorReport {
  QString title;
  QString text;
  bool operator==(const ErrorReport&) const = default;
};

class TfoMain : public QWidget {
  Q_OBJECT

 public:
  // The maker's web page, opened from the banner.
  static const char* const kWebPage;

  // Builds the window from its design and runs FormCreate (creates and opens the card).
  explicit TfoMain(QWidget* parent = nullptr);
  ~TfoMain() override;

  // How failures reach the user. The default shows a modal message box (error icon, one OK
  // button); tests install their own to see the reports without a box. Empty: the default.
  using Reporter = std::function<void(QWidget* owner, const ErrorReport& report)>;
  static void SetReporter(Reporter reporter);

  // Test support: told of every setting the window stores, in order, after the store took it
  // (the autostart entry as the name "(autostart)" with "on" or "off"). Empty: nobody.
  using WriteObserver = std::function<void(const std::string& name, const std::string& value)>;
  static void SetWriteObserverForTesting(WriteObserver observer);

  // The banner's text for this build.
  static QString BannerText();

  // The activation sequence; runs on the window's first activation (once per run).
  void FormActivate();
  // Whether the activation has ended: run to its end, or stopped at a failure whose box the user
  // has closed. False while it runs, also while its error box is up.
  bool HasActivated() const { return activationEnded_; }

  // The card object, while the window holds it (nullptr after FormClose).
  skyfon::TSkyfonCard* Card() const { return card_.get(); }

  // Sets the window's outer size (frame and title bar included).
  void SetOuterSize(int width, int height);
  QSize OuterSizeWanted() const { return wantedOuter_; }

  // Shows, stores and tunes the display's frequency moved by deltaKHz, with the stored power
  // level (or `level`, when the store could not take the one the bar shows). The card is tuned to
  // what the display shows also when the store refuses the frequency; that failure is rethrown
  // after it.
  void StepFrequency(std::int32_t deltaKHz, std::optional<int> level = std::nullopt);
  void UpdateRds();

  // Requests from outside the window (the remote channel). A change goes through a control,
  // exactly as the user's own: `setControl` sets it from code, which raises its handler; the
  // handler's failure comes back as its message instead of a message box. A failure to store
  // comes back as NotStored: the handlers raise it only once the window and the card have taken
  // the change, so the window still shows what the card does.
  struct Outcome {
    enum class Kind { Done, Refused, NotStored } kind = Kind::Done;
    QString message;  // Refused, NotStored
  };
  Outcome ApplyFromOutside(const std::function<void()>& setControl);
  // Whether the store refused the latest write of this window (a settings file its owner made
  // read-only): a change made now is likely to be done, but not stored.
  bool StoreRefusesWrites() const;
  // Shows the window in front, also when it sits in the tray.
  void BringToFront();
  // frequency, power, transmitter, stereo, ps, rt, card, now_playing, encoder_port, the
  // encoder port's gate (encoder_port_allow, encoder_port_refused, encoder_port_refused_last)
  // and its UECP addresses (encoder_site_address, encoder_address) as key=value lines.
  QStringList StatusLines() const;

  // Live radiotext of a now-playing source (the file, a media player). A new text is shown in
  // the RT field, but not stored: the RT in the settings stays the one the station typed or set
  // by command. It is sent to the encoder alone: one "RT" command (2006+), the 64 RT positions
  // (2005). The writes are paced by a timer, one encoder frame per turn of the event loop with
  // at least the update's pause between two, so the window answers in between. A text equal to the field's sends nothing,
  // an empty one (a blank title) neither: the radiotext stays.
  void LiveRadioText(const QString& text);
  bool LiveUpdatePending() const { return !liveFrames_.empty(); }
  // The live path of one value of the panel: what the panel shows for `part` goes to the encoder
  // alone, paced as the live radiotext. Frames of the same part not sent yet are replaced by the
  // new ones, so the card ends with the newest value whole.
  void SendLive(skyfon::rds::Part part);
  // The encoder port (EncoderPort, [ADDRESS:]PORT or off): listens there, then stores it. A value
  // that is no port, or a port that cannot listen, is refused (the port stays as it was); the
  // refusal, or the failure to store, comes back as its message.
  std::optional<QString> SetEncoderPort(const QString& value);
  // Who besides this user's programs may send to the encoder port (EncoderPortAllow: user:NAME,
  // addresses and networks, comma-separated): checked, stored, then applied. A value that is
  // refused (its reason comes back) or that cannot be stored changes nothing.
  std::optional<QString> SetEncoderPortAllow(const QString& value);
  // The encoder's UECP site or encoder address (EncoderSiteAddress 0..1023, EncoderAddress
  // 0..63; 0 takes every frame): stored, then used for the frames that come. A value that is no
  // such address is refused; the refusal, or the failure to store, comes back as its message, and
  // the address in use stays.
  std::optional<QString> SetEncoderAddress(skyfon::inputs::UecpAddressPart part,
                                           const QString& value);
  // The now-playing file that drives the live radiotext and the template of its title; both
  // stored (NowPlayingFile, NowPlayingTemplate). An empty file stops it. A path that names no
  // regular file (a FIFO, a device, a folder), a template that can show no title and one that
  // holds a character the card's character set lacks are refused and not stored; the refusal, or
  // the failure to store, comes back as its message. A title is sent as text::CarriedTitle makes
  // it: never with '?' for what the card lacks.
  // "mpris:NAME" (or "mpris:") instead of a path follows a media player on the session bus (on
  // builds that have one; refused on others).
  std::optional<QString> SetNowPlayingFile(const QString& path);
  std::optional<QString> SetNowPlayingTemplate(const QString& pattern);
  // What the RT does when the followed media player pauses or stops: "keep" (the last title
  // stays) or "stored" (back to the RT the field held before the player's titles, or what the
  // user or a command put there since). Stored (NowPlayingWhenStopped); anything else refused.
  std::optional<QString> SetNowPlayingWhenStopped(const QString& choice);
  // The pause the timer keeps between two live encoder writes: the update's busy pause, measured
  // on this machine with a margin.
  static int LivePauseMs();

  // The controls, under their design names.
  TVrGradient* VrGradient1 = nullptr;
  TVrBorder* VrBorder1 = nullptr;
  TVrBorder* VrBorder2 = nullptr;
  TVrCheckLed* VrCheckLed2 = nullptr;  // Power
  TVrCheckLed* VrCheckLed1 = nullptr;  // Stereo
  TVrCheckLed* VrCheckLed7 = nullptr;  // RDS
  TVrArrow* VrArrow1 = nullptr;
  TVrMatrix* VrMatrix1 = nullptr;
  TVrMediaButton* VrMediaButton1 = nullptr;
  TVrMediaButton* VrMediaButton4 = nullptr;
  TVrMediaButton* VrMediaButton2 = nullptr;
  TVrMediaButton* VrMediaButton3 = nullptr;
  TVrTrackBar* VrTrackBar1 = nullptr;
  TVrCheckLed* VrCheckLed3 = nullptr;  // shut down at exit
  TVrCheckLed* VrCheckLed4 = nullptr;  // start with Windows
  TVrCheckLed* VrCheckLed5 = nullptr;  // to tray at start
  TVrScrollText* VrScrollText1 = nullptr;
  TColorBox* ColorBox1 = nullptr;
  TColorBox* ColorBox2 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label13 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label6 = nullptr;
  TVrStrEdit* VrStrEdit1 = nullptr;  // PS
  TVrStrEdit* VrStrEdit2 = nullptr;  // RT
  QComboBox* ComboBox1 = nullptr;    // programme type
  QComboBox* ComboBox2 = nullptr;    // country code
  QComboBox* ComboBox3 = nullptr;    // area coverage
  QComboBox* ComboBox4 = nullptr;    // programme reference
  QComboBox* ComboBox5 = nullptr;    // traffic programme
  QComboBox* ComboBox6 = nullptr;    // music/speech
  QPushButton* Button1 = nullptr;
  TVrTrayIcon* VrTrayIcon2 = nullptr;

 public slots:
  void VrMediaButton1Click();
  void VrMediaButton2Click();
  void VrMediaButton3Click();
  void VrMediaButton4Click();
  void VrTrackBar1Change();
  void VrCheckLed2Change();
  void VrCheckLed1Change();
  void VrCheckLed7Change();
  void VrStrEdit1Change();
  void VrStrEdit2Change();
  void ComboBox1Change();
  void ComboBox2Change();
  void ComboBox3Change();
  void ComboBox4Change();
  void ComboBox5Change();
  void ComboBox6Change();
  void Button1Click();
  void VrArrow1Click();
  void VrCheckLed3Change();
  void VrCheckLed4Change();
  void VrCheckLed5Change();
  void VrTrayIcon2DblClick();
  void ColorBox1Change();
  void ColorBox2Change();
  void VrScrollText1Click();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildDesign();
  void ConnectHandlers();
  void FormCreate();
  void FormClose();
  void ActivationSteps();
  void FillAndSelectLists();

  // Runs a handler raised by a control; see the file comment.
  void RunHandler(void (TfoMain::*handler)());
  // An activation step that sets a control from code: runs it, then rethrows the failure of a
  // handler that the change raised.
  void RaiseFromStep(const std::function<void()>& setControl);
  void ReportException(std::exception_ptr failure);
  static void Report(QWidget* owner, const ErrorReport& report);

  // An editable list whose text the user edited: select the entry with that text, or none.
  void SyncEditedList(QComboBox* list);
  void StoreListIndex(const char* setting, const QComboBox* list);

  void FitOuterSize();

  void SendNextLiveFrame();
  void StartNowPlaying();
  // Follows the now-playing source `source` (a path, or "mpris:..."), or nothing when empty.
  void FollowNowPlaying(const QString& source, const QString& pattern);
  // The source followed now: the file's path, "mpris:NAME", or empty.
  QString NowPlayingSource() const;
  void PlayerRadioText(const QString& text);
  void PlayerStopped();
  void SendLiveRadioText(const QString& text);

  skyfon::rds::PanelValues Panel() const;

  std::unique_ptr<skyfon::TSkyfonCard> card_;
  TNowPlaying* nowPlaying_ = nullptr;
  TEncoderLink* encoderLink_ = nullptr;
  TMprisNowPlaying* player_ = nullptr;  // builds with a session bus (SKYFON_MPRIS) only
  bool playerHoldsRt_ = false;  // the RT field shows the media player's title
  bool nowPlayingWriting_ = false;  // the RT field is being set by a now-playing source
  QString rtBeforePlayer_;      // the station's RT when the player's titles began
  QTimer* liveTimer_ = nullptr;
  struct LiveFrame {
    skyfon::rds::Part part;
    std::function<void()> send;
  };
  std::deque<LiveFrame> liveFrames_;  // encoder writes still to send
  QElapsedTimer lastEncoderWrite_;                  // invalid: none yet
  QSize wantedOuter_;  // the outer size last set; invalid until the activation sets one
  QSize knownFrame_;   // the frame the window system last gave the window; invalid: none yet
  bool activated_ = false;          // the activation has begun
  bool activationEnded_ = false;    // HasActivated()
  bool closed_ = false;
  int stepDepth_ = 0;                 // > 0 while an activation step sets a control
  std::exception_ptr stepFailure_;    // the failure of a handler raised by that step
};
