// Station commands from the encoder port carried out through the window's controls.
#include "ui/main/encoder_link.hpp"

#include <QComboBox>

#include <cstdio>
#include <utility>
#include <variant>

#include "transmitter/skyfon.hpp"
#include "ui/main/qt_text.hpp"
#include "ui/main/rds_sequence.hpp"
#include "ui/inputs/port_gate.hpp"
#include "ui/inputs/remote_text.hpp"
#include "ui/main/unMain.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/widgets/TVrStrEdit.hpp"

using skyfon::inputs::EncoderPortChoice;
using skyfon::inputs::peer::AllowList;
using skyfon::inputs::LineReply;
using skyfon::inputs::StationCommand;
using Element = skyfon::inputs::StationCommand::Element;

namespace {

// The parts of a PI as the panel's lists show them.
struct PiParts {
  int country;  // the country list's index: the code's digit less one (-1: code 0, no entry)
  int area;
  int reference;
};
PiParts SplitPi(std::uint16_t pi) {
  return {((pi >> 12) & 0xF) - 1, (pi >> 8) & 0xF, pi & 0xFF};
}

// A list, its handler and the setting's part of the encoder, per element carried by one list.
struct ListOf {
  QComboBox* list;
  void (TfoMain::*handler)();
  skyfon::rds::Part part;
};
std::optional<ListOf> SingleList(const TfoMain& w, Element e) {
  switch (e) {
    case Element::Pty:
      return ListOf{w.ComboBox1, &TfoMain::ComboBox1Change, skyfon::rds::Part::Pty};
    case Element::Tp:
      return ListOf{w.ComboBox5, &TfoMain::ComboBox5Change, skyfon::rds::Part::Tp};
    case Element::Ms:
      return ListOf{w.ComboBox6, &TfoMain::ComboBox6Change, skyfon::rds::Part::Ms};
    default:
      return std::nullopt;
  }
}

QString NoEntry(const QString& name, int value) {
  return QStringLiteral("%1 %2 has no entry in its list").arg(name).arg(value);
}

// The text a PS or RT command puts in its field after the remote channel's checks: the same
// lengths and characters.
std::variant<skyfon::remote::Command, QString> CheckedText(const TfoMain& w, const StationCommand& c) {
  const skyfon::remote::FieldLimits limits{w.VrStrEdit1->maxLength(), w.VrStrEdit2->maxLength(),
                                           skyfon::text::EncoderCarries};
  return skyfon::remote::CheckRequest(
      {c.element == Element::Ps ? QStringLiteral("ps") : QStringLiteral("rt"), c.text}, limits);
}

// Where other machines could reach the port: an address other than loopback (every address of
// the machine for 0.0.0.0 and ::).
bool ReachableFromOutside(const skyfon::inputs::EncoderEndpoint& e) { return !e.address.isLoopback(); }

QString ListenFirstHint() {
  return QStringLiteral("name the machines that may send with --encoder-port-allow first "
                        "(addresses or networks, such as 192.0.2.10,198.51.100.0/24)");
}

LineReply ReplyFor(const TfoMain::Outcome& outcome) {
  switch (outcome.kind) {
    case TfoMain::Outcome::Kind::Done:
      return LineReply::Done;
    case TfoMain::Outcome::Kind::NotStored:
      // Shown and sent, not stored: done in part.
      return LineReply::Partly;
    case TfoMain::Outcome::Kind::Refused:
      break;
  }
  return LineReply::Invalid;
}

}  // namespace

TEncoderLink::TEncoderLink(TfoMain& window)
    : QObject(&window), window_(window), port_(new skyfon::inputs::TEncoderPort(this)) {
  port_->SetVet([this](const StationCommand& c) { return Foreseen(window_, c); });
  connect(port_, &skyfon::inputs::TEncoderPort::command, this,
          [this](quint64 ticket, const StationCommand& c) { port_->Answer(ticket, Apply(window_, c)); });
}

TEncoderLink::AddressInfo TEncoderLink::InfoOf(AddressPart part) {
  namespace st = skyfon::settings;
  if (part == AddressPart::Site) {
    return {st::key::EncoderSiteAddress, st::first_run::EncoderSiteAddress, "encoder-site-address",
            skyfon::inputs::kMaxSiteAddress};
  }
  return {st::key::EncoderAddress, st::first_run::EncoderAddress, "encoder-address",
          skyfon::inputs::kMaxEncoderAddress};
}

std::variant<std::uint16_t, QString> TEncoderLink::ParseAddress(AddressPart part,
                                                               const QString& value) {
  const AddressInfo info = InfoOf(part);
  if (const std::optional<std::uint16_t> a = skyfon::inputs::ParseAddressPart(value, info.max)) {
    return *a;
  }
  return QStringLiteral("'%1' is no %2: 0 to %3 (0 takes frames sent to any)")
      .arg(value, part == AddressPart::Site ? QStringLiteral("site address")
                                            : QStringLiteral("encoder address"))
      .arg(info.max);
}

void TEncoderLink::UseAddress(AddressPart part, std::uint16_t address) {
  skyfon::inputs::UecpAddress station = port_->StationAddress();
  (part == AddressPart::Site ? station.site : station.encoder) = address;
  port_->SetStationAddress(station);
}

QStringList TEncoderLink::AddressStatusLines() const {
  const skyfon::inputs::UecpAddress& a = port_->StationAddress();
  QStringList lines;
  for (const auto& [part, address] : {std::pair{AddressPart::Site, a.site},
                                      std::pair{AddressPart::Encoder, a.encoder}}) {
    lines << QString::fromLatin1(InfoOf(part).option).replace(QLatin1Char('-'), QLatin1Char('_')) +
                 QLatin1Char('=') + QString::number(address);
  }
  return lines;
}

void TEncoderLink::Start() {
  // Who may send, before anybody can.
  std::string allowed;
  try {
    allowed = skyfon::settings::ReadSettingOr(kAllowSetting, "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "encoder port allow-list: %s; only this user's programs may send (set "
                         "another with --encoder-port-allow)\n", e.what());
  }
  if (allowed == "empty") allowed.clear();
  const std::variant<AllowList, std::string> list =
      skyfon::inputs::peer::ParseAllowList(skyfon::text::FromSetting(allowed).toStdString());
  if (const std::string* problem = std::get_if<std::string>(&list)) {
    std::fprintf(stderr, "encoder port allow-list setting: %s; only this user's programs may send "
                         "(set another with --encoder-port-allow)\n", problem->c_str());
  } else {
    SetAllowed(std::get<AllowList>(list));
  }

  // The addresses first: no frame comes before the port listens. A stored value that is no
  // address is said once and 0 is used; the store keeps what it holds.
  for (const AddressPart part : {AddressPart::Site, AddressPart::Encoder}) {
    const AddressInfo info = InfoOf(part);
    std::variant<std::uint16_t, QString> address = std::uint16_t{0};
    try {
      const std::string stored = skyfon::settings::ReadSettingOr(info.setting, info.firstRun);
      address = ParseAddress(part, skyfon::text::FromSetting(stored));
    } catch (const std::exception& e) {
      address = skyfon::text::FromSetting(e.what());
    }
    if (const QString* problem = std::get_if<QString>(&address)) {
      std::fprintf(stderr, "%s setting: %s; 0 is used (set another with --%s)\n", info.setting,
                   problem->toUtf8().constData(), info.option);
      address = std::uint16_t{0};
    }
    UseAddress(part, std::get<std::uint16_t>(address));
  }
  std::string stored;
  try {
    stored = skyfon::settings::ReadSettingOr(kSetting, "off");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "encoder port: %s; the port stays off\n", e.what());
    return;
  }
  if (stored.empty() || stored == "empty") return;
  const std::variant<EncoderPortChoice, QString> choice =
      skyfon::inputs::ParseEncoderPort(skyfon::text::FromSetting(stored));
  if (const QString* problem = std::get_if<QString>(&choice)) {
    std::fprintf(stderr, "encoder port setting: %s; the port stays off (set another with "
                         "--encoder-port)\n", problem->toUtf8().constData());
    return;
  }
  const EncoderPortChoice& c = std::get<EncoderPortChoice>(choice);
  if (!c.endpoint) return;
  if (const std::optional<QString> problem = port_->Listen(*c.endpoint)) {
    std::fprintf(stderr, "encoder port: %s; the port stays off (set another with --encoder-port)\n",
                 problem->toUtf8().constData());
    return;
  }
  if (ReachableFromOutside(*c.endpoint) && port_->Gate().Rules().Allowed().networks.empty()) {
    std::fprintf(stderr, "encoder port: listens on %s, but the allow-list names no other machine: "
                         "only programs of this machine may send (%s)\n",
                 skyfon::inputs::EndpointText(*c.endpoint).toUtf8().constData(),
                 ListenFirstHint().toUtf8().constData());
  }
}

void TEncoderLink::Stop() { port_->Close(); }

std::optional<QString> TEncoderLink::Switch(const QString& value, QString* stored) {
  const std::variant<EncoderPortChoice, QString> choice = skyfon::inputs::ParseEncoderPort(value);
  if (const QString* problem = std::get_if<QString>(&choice)) return *problem;
  const EncoderPortChoice& c = std::get<EncoderPortChoice>(choice);
  if (c.endpoint && ReachableFromOutside(*c.endpoint) &&
      port_->Gate().Rules().Allowed().networks.empty()) {
    return QStringLiteral("%1 is reached from other machines, and the allow-list names none: %2")
        .arg(skyfon::inputs::EndpointText(*c.endpoint), ListenFirstHint());
  }
  const std::optional<skyfon::inputs::EncoderEndpoint> before = port_->Listening();
  if (!c.endpoint) {
    port_->Close();
  } else if (c.endpoint != before) {
    if (const std::optional<QString> problem = port_->Listen(*c.endpoint)) {
      // Where it listened before, it listens again.
      if (before) port_->Listen(*before);
      return problem;
    }
  }
  *stored = c.text;
  return std::nullopt;
}

QString TEncoderLink::StatusText() const {
  const std::optional<skyfon::inputs::EncoderEndpoint> e = port_->Listening();
  return e ? skyfon::inputs::EndpointText(*e) : QStringLiteral("off");
}

std::variant<AllowList, QString> TEncoderLink::CheckAllowed(const QString& value) const {
  std::variant<AllowList, std::string> list = skyfon::inputs::peer::ParseAllowList(value.toStdString());
  if (const std::string* problem = std::get_if<std::string>(&list)) return QString::fromStdString(*problem);
  const std::optional<skyfon::inputs::EncoderEndpoint> e = port_->Listening();
  if (e && ReachableFromOutside(*e) && std::get<AllowList>(list).networks.empty()) {
    return QStringLiteral("the port listens on %1, where other machines reach it: the list must "
                          "name those that may send (or set --encoder-port to a loopback port or "
                          "off first)")
        .arg(skyfon::inputs::EndpointText(*e));
  }
  return std::get<AllowList>(std::move(list));
}

void TEncoderLink::SetAllowed(AllowList allowed) { port_->Gate().Rules().SetAllowed(std::move(allowed)); }

QStringList TEncoderLink::GateStatusLines() const {
  const skyfon::inputs::peer::PeerGate& gate = port_->Gate().Rules();
  return {QStringLiteral("encoder_port_allow=") + QString::fromStdString(gate.Allowed().Text()),
          QStringLiteral("encoder_port_refused=%1").arg(gate.Refused()),
          QStringLiteral("encoder_port_refused_last=") + QString::fromStdString(gate.LastRefused())};
}

std::optional<QString> TEncoderLink::Refusal(const TfoMain& w, const StationCommand& c) {
  if (!w.HasActivated()) return QStringLiteral("the window is still starting");
  if (w.Card() == nullptr || !w.Card()->IsOpen()) return QStringLiteral("the window holds no open card");
  switch (c.element) {
    case Element::Ps:
    case Element::Rt: {
      const auto checked = CheckedText(w, c);
      if (const QString* refusal = std::get_if<QString>(&checked)) return *refusal;
      return std::nullopt;
    }
    case Element::Pty:
    case Element::Tp:
    case Element::Ms: {
      const ListOf l = *SingleList(w, c.element);
      if (c.value >= l.list->count()) return NoEntry(QStringLiteral("the value"), c.value);
      return std::nullopt;
    }
    case Element::Ta:
      if (c.value != 0) return QStringLiteral("this station sends no traffic announcement (TA 0)");
      return std::nullopt;
    case Element::Pi: {
      const PiParts p = SplitPi(c.value);
      if (p.country < 0 || p.country >= w.ComboBox2->count()) {
        return NoEntry(QStringLiteral("country code"), p.country + 1);
      }
      if (p.area >= w.ComboBox3->count()) return NoEntry(QStringLiteral("area coverage"), p.area);
      if (p.reference >= w.ComboBox4->count()) {
        return NoEntry(QStringLiteral("programme reference"), p.reference);
      }
      return std::nullopt;
    }
  }
  return QStringLiteral("unknown element");
}

LineReply TEncoderLink::Foreseen(const TfoMain& w, const StationCommand& c) {
  if (Refusal(w, c)) return LineReply::Invalid;
  // TA is carried by no setting; every other element is stored by its control's handler.
  if (c.element != Element::Ta && w.StoreRefusesWrites()) return LineReply::Partly;
  return LineReply::Done;
}

LineReply TEncoderLink::Apply(TfoMain& w, const StationCommand& c) {
  if (Refusal(w, c)) return LineReply::Invalid;
  switch (c.element) {
    case Element::Ps:
    case Element::Rt: {
      const QString text = std::get<skyfon::remote::Command>(CheckedText(w, c)).text;
      TVrStrEdit* edit = c.element == Element::Ps ? w.VrStrEdit1 : w.VrStrEdit2;
      const TfoMain::Outcome outcome = w.ApplyFromOutside([edit, &text] { edit->setText(text); });
      if (outcome.kind == TfoMain::Outcome::Kind::Refused) return LineReply::Invalid;
      w.SendLive(c.element == Element::Ps ? skyfon::rds::Part::Ps : skyfon::rds::Part::Rt);
      return ReplyFor(outcome);
    }
    case Element::Pty:
    case Element::Tp:
    case Element::Ms: {
      const ListOf l = *SingleList(w, c.element);
      const int index = c.value;
      const TfoMain::Outcome outcome = w.ApplyFromOutside([&w, &l, index] {
        l.list->setCurrentIndex(index);
        (w.*l.handler)();
      });
      if (outcome.kind == TfoMain::Outcome::Kind::Refused) return LineReply::Invalid;
      w.SendLive(l.part);
      return ReplyFor(outcome);
    }
    case Element::Ta:
      return LineReply::Done;
    case Element::Pi: {
      const PiParts p = SplitPi(c.value);
      const ListOf lists[] = {{w.ComboBox2, &TfoMain::ComboBox2Change, skyfon::rds::Part::Pi},
                              {w.ComboBox3, &TfoMain::ComboBox3Change, skyfon::rds::Part::Pi},
                              {w.ComboBox4, &TfoMain::ComboBox4Change, skyfon::rds::Part::Pi}};
      const int indexes[] = {p.country, p.area, p.reference};
      // Each list stores its own part; a store that fails on one still lets the others through,
      // as the card gets the whole code.
      LineReply reply = LineReply::Done;
      for (int i = 0; i < 3; ++i) {
        const ListOf& l = lists[i];
        const int index = indexes[i];
        const TfoMain::Outcome outcome = w.ApplyFromOutside([&w, &l, index] {
          l.list->setCurrentIndex(index);
          (w.*l.handler)();
        });
        if (outcome.kind == TfoMain::Outcome::Kind::Refused) {
          if (i == 0) return LineReply::Invalid;
          reply = LineReply::Partly;
        } else if (outcome.kind == TfoMain::Outcome::Kind::NotStored) {
          reply = LineReply::Partly;
        }
      }
      w.SendLive(skyfon::rds::Part::Pi);
      return reply;
    }
  }
  return LineReply::Unknown;
}
