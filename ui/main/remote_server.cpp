// Remote requests carried out on the window.
#include "ui/main/remote_server.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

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

TRemoteServer::TRemoteServer(TfoMain& window) : QObject(&window), window_(window) {}

bool TRemoteServer::Listen(QString* problem) {
  const skyfon::remote::ChannelName channel = skyfon::remote::Channel();
  if (!channel.name) {
    *problem = channel.problem;
    return false;
  }
#ifdef _WIN32
  // A pipe name is public: one that some program holds already is ours only if it runs as this
  // user. Listening beside another user's pipe would hand our clients to it.
  {
    QLocalSocket probe;
    probe.connectToServer(*channel.name);
    if (probe.waitForConnected(1000)) {
      QString why;
      *problem = skyfon::remote::PeerIsThisUser(probe, true, &why)
                     ? QStringLiteral("another copy of this program already listens on %1").arg(*channel.name)
                     : QStringLiteral("%1 is held by a program that is not this user's (%2)")
                           .arg(*channel.name, why);
      return false;
    }
  }
#endif
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &TRemoteServer::Accept);
  if (!server_->listen(*channel.name)) {
    // Another copy that started at the same moment may listen there by now: its socket stays.
    QLocalSocket probe;
    probe.connectToServer(*channel.name);
    if (probe.waitForConnected(1000)) {
      *problem = QStringLiteral("another copy of this program already listens on %1").arg(*channel.name);
      return false;
    }
    // A socket left behind by a copy that ended without closing it: nobody answers on it, so it
    // may go.
    QLocalServer::removeServer(*channel.name);
    if (!server_->listen(*channel.name)) {
      *problem = server_->errorString();
      return false;
    }
  }
  return true;
}

void TRemoteServer::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) Serve(socket);
}

void TRemoteServer::Serve(QLocalSocket* socket) {
  // The pipe admits this user only; a client that is somebody else is not served at all.
  if (!skyfon::remote::PeerIsThisUser(*socket, false, nullptr)) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  auto* timeout = new QTimer(socket);
  timeout->setSingleShot(true);
  auto answered = std::make_shared<bool>(false);
  auto buffer = std::make_shared<QByteArray>();
  auto answer = [socket, answered, timeout](const Answer& a) {
    *answered = true;
    timeout->stop();
    socket->write(skyfon::remote::EncodeAnswer(a));
    socket->disconnectFromServer();  // after what was written has gone out
  };
  connect(timeout, &QTimer::timeout, socket, [answer, answered] {
    if (!*answered) answer(Refuse(QStringLiteral("no complete request in time")));
  });
  connect(socket, &QLocalSocket::readyRead, socket, [this, socket, answer, answered, buffer] {
    if (*answered) {
      socket->readAll();
      return;
    }
    *buffer += socket->read(skyfon::remote::kMaxRequestBytes - buffer->size());
    const skyfon::remote::Received got = skyfon::remote::ReceivedRequest(*buffer);
    if (got.kind == skyfon::remote::Received::Kind::Incomplete) return;
    if (got.kind == skyfon::remote::Received::Kind::TooLong) {
      answer(Refuse(QStringLiteral("request longer than %1 bytes")
                        .arg(skyfon::remote::kMaxRequestBytes)));
      return;
    }
    const std::variant<Request, QString> request = skyfon::remote::DecodeRequest(got.line);
    if (const QString* refusal = std::get_if<QString>(&request)) {
      answer(Refuse(*refusal));
      return;
    }
    answer(Execute(window_, std::get<Request>(request)));
  });
  timeout->start(skyfon::remote::kRequestTimeoutMs);
  if (socket->bytesAvailable() > 0) emit socket->readyRead();
}

std::optional<std::uint32_t> TRemoteServer::ParseMHz(const QString& text) {
  return skyfon::remote::ParseMHz(text);
}

Answer TRemoteServer::Execute(TfoMain& w, const Request& r) {
  if (const std::optional<QString> refusal = skyfon::remote::CommandRefusal(r)) return Refuse(*refusal);
  if (!w.HasActivated()) return {Answer::Kind::Busy, QStringLiteral("the window is still starting"), {}};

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
        return {Answer::Kind::Busy, QStringLiteral("a live radiotext update is being sent"), {}};
      }
      return Through(w, [&w] { w.Button1Click(); });
    case Command::Kind::NowPlaying:
    case Command::Kind::NowPlayingTemplate: {
      const std::optional<QString> failure = c.kind == Command::Kind::NowPlaying
                                                 ? w.SetNowPlayingFile(c.text)
                                                 : w.SetNowPlayingTemplate(c.text);
      return failure ? Refuse(*failure) : Done();
    }
  }
  return Refuse(QStringLiteral("unknown command '%1'").arg(r.command));
}
