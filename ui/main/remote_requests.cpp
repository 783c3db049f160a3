// The window's side of the remote channel: a request carried out through the window's own
// controls and handlers, exactly as the user's own change.
#include "ui/main/remote_requests.hpp"

#include "hw/build_profile.hpp"
#include "transmitter/skyfon.hpp"
#include "ui/main/frequency_text.hpp"
#include "ui/main/qt_text.hpp"
#include "ui/main/unMain.hpp"
#include "ui/widgets/TVrCheckLed.hpp"
#include "ui/widgets/TVrMatrix.hpp"
#include "ui/widgets/TVrStrEdit.hpp"
#include "ui/widgets/TVrTrackBar.hpp"

using skyfon::BuildProfile;
using skyfon::remote::Answer;
using skyfon::remote::Command;
using skyfon::remote::Request;

namespace {

Answer Refuse(const QString& reason) { return {Answer::Kind::Refused, reason, {}}; }
Answer Done(QStringList lines = {}) { return {Answer::Kind::Ok, {}, std::move(lines)}; }

// A change made through a control: its handler's failure becomes the refusal, a store that did
// not take it (after the window and the card did) the answer that says so.
Answer Through(TfoMain& w, const std::function<void()>& setControl) {
  const TfoMain::Outcome outcome = w.ApplyFromOutside(setControl);
  switch (outcome.kind) {
    case TfoMain::Outcome::Kind::Done:
      return Done();
    case TfoMain::Outcome::Kind::NotStored:
      return {Answer::Kind::NotStored, outcome.message, {}};
    case TfoMain::Outcome::Kind::Refused:
      break;
  }
  return Refuse(outcome.message);
}

// Commands that drive the card: without an open card they change nothing.
bool DrivesTheCard(Command::Kind kind) {
  switch (kind) {
    case Command::Kind::Freq:
    case Command::Kind::Power:
    case Command::Kind::On:
    case Command::Kind::Off:
    case Command::Kind::Stereo:
    case Command::Kind::Mono:
    case Command::Kind::UpdateRds:
      return true;
    default:
      return false;
  }
}

}  // namespace

Answer CarryOutRequest(TfoMain& w, const Request& r) {
  if (const std::optional<QString> refusal = skyfon::remote::CommandRefusal(r)) return Refuse(*refusal);
  // Until the activation has ended (also while its error box is up) only a raise is carried out.
  if (!w.HasActivated() && r.command != QLatin1String("raise")) {
    return {Answer::Kind::Busy, QStringLiteral("the window is still starting"), {}};
  }

  const std::variant<Command, QString> checked = skyfon::remote::CheckRequest(
      r, {w.VrStrEdit1->maxLength(), w.VrStrEdit2->maxLength(), skyfon::text::EncoderCarries});
  if (const QString* refusal = std::get_if<QString>(&checked)) return Refuse(*refusal);
  const Command& c = std::get<Command>(checked);
  if (DrivesTheCard(c.kind) && (w.Card() == nullptr || !w.Card()->IsOpen())) {
    const std::string why = w.Card() != nullptr ? w.Card()->LastError() : std::string();
    return {Answer::Kind::NoCard,
            why.empty() ? QStringLiteral("the window holds no open card")
                        : QStringLiteral("the window could not open the card (%1)")
                              .arg(skyfon::text::FromSetting(why)),
            {}};
  }
  switch (c.kind) {
    case Command::Kind::Raise:
      w.BringToFront();
      return Done();
    case Command::Kind::Status:
      return Done(w.StatusLines());
    case Command::Kind::Freq: {
      // The display holds the tuned frequency; StepFrequency(0) shows, stores and tunes it.
      const QString shown = QString::fromStdString(
          skyfon::freq::FrequencyText(c.kHz, BuildProfile.FrequencyDigits));
      return Through(w, [&w, shown] {
        w.VrMatrix1->setText(shown);
        w.StepFrequency(0);
      });
    }
    case Command::Kind::Power: {
      const int level = c.level;
      return Through(w, [&w, level] { w.VrTrackBar1->setPosition(level); });
    }
    case Command::Kind::On:
    case Command::Kind::Off: {
      const bool on = c.kind == Command::Kind::On;
      return Through(w, [&w, on] { w.VrCheckLed2->setChecked(on); });
    }
    case Command::Kind::Stereo:
    case Command::Kind::Mono: {
      const bool stereo = c.kind == Command::Kind::Stereo;
      return Through(w, [&w, stereo] { w.VrCheckLed1->setChecked(stereo); });
    }
    case Command::Kind::Ps:
    case Command::Kind::Rt: {
      TVrStrEdit* edit = c.kind == Command::Kind::Ps ? w.VrStrEdit1 : w.VrStrEdit2;
      const QString& text = c.text;
      return Through(w, [edit, &text] { edit->setText(text); });
    }
    case Command::Kind::UpdateRds:
      if (w.LiveUpdatePending()) {
        return {Answer::Kind::Busy, QStringLiteral("a live RDS update is being sent"), {}};
      }
      return Through(w, [&w] { w.Button1Click(); });
    case Command::Kind::NowPlaying:
    case Command::Kind::NowPlayingTemplate: {
      const std::optional<QString> failure = c.kind == Command::Kind::NowPlaying
                                                 ? w.SetNowPlayingFile(c.text)
                                                 : w.SetNowPlayingTemplate(c.text);
      return failure ? Refuse(*failure) : Done();
    }
    case Command::Kind::NowPlayingStop: {
      const std::optional<QString> failure = w.SetNowPlayingWhenStopped(c.text);
      return failure ? Refuse(*failure) : Done();
    }
    case Command::Kind::EncoderPort: {
      const std::optional<QString> failure = w.SetEncoderPort(c.text);
      return failure ? Refuse(*failure) : Done();
    }
    case Command::Kind::EncoderPortAllow: {
      const std::optional<QString> failure = w.SetEncoderPortAllow(c.text);
      return failure ? Refuse(*failure) : Done();
    }
    case Command::Kind::EncoderSiteAddress:
    case Command::Kind::EncoderAddress: {
      const std::optional<QString> failure = w.SetEncoderAddress(
          c.kind == Command::Kind::EncoderSiteAddress ? skyfon::inputs::UecpAddressPart::Site
                                                      : skyfon::inputs::UecpAddressPart::Encoder,
          c.text);
      return failure ? Refuse(*failure) : Done();
    }
  }
  return Refuse(QStringLiteral("unknown command '%1'").arg(r.command));
}
