// The window's end of the encoder port: each station command a playout sends goes the way of the
// window's own controls (PS and RT fields, the programme-type, TP, music/speech lists, and for PI
// the country code, area coverage and programme reference lists), is stored by their handlers,
// and then goes to the card alone through the live path (2005: the positions paced by the event
// loop; 2006+: its commands). A refused command changes nothing.
//
// PI: the 16 bits are the country code (bits 15..12), the area coverage (11..8) and the programme
// reference (7..0). Country code 1..F is the country list's entry 0..14, area coverage 0..15 the
// area list's entry (L, I, N, S, R1..R12), the programme reference the reference list's entry. A
// PI with country code 0 has no entry in the list and is refused whole. The card is sent the
// country code and the programme reference; the area coverage is stored and shown like the
// panel's own, and no encoder command carries it (neither does Update RDS).
//
// TA: the station keeps no traffic announcement flag (no control, no setting; every update sends
// TA 0), so TA=0 is done (it is what the card is sent) and TA=1 is refused.
//
// Who may send: this user's own programs, and those the allow-list (EncoderPortAllow) names:
// users of this machine (user:NAME) and other machines (addresses, networks). An address other
// than loopback is listened on only while the list names other machines.
// UECP addresses: the station's site and encoder address (settings EncoderSiteAddress and
// EncoderAddress, 0 as encoders ship: every frame) say which frames it takes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>

#include "ui/inputs/encoder_port.hpp"
#include "ui/inputs/port_peer.hpp"

class TfoMain;

class TEncoderLink : public QObject {
  Q_OBJECT

 public:
  // The setting that names the port: [ADDRESS:]PORT or off.
  static constexpr char kSetting[] = "EncoderPort";
  // The setting that names who else may send: user:NAME, addresses and networks, comma-separated.
  static constexpr char kAllowSetting[] = "EncoderPortAllow";

  explicit TEncoderLink(TfoMain& window);

  // Listens as the stored settings say (at the end of the activation). A stored value that is no
  // port, and a port that cannot listen, are said once on standard error; the port stays off and
  // the window runs on. A stored allow-list that does not read is said once and not used: only
  // this user's programs are admitted (the store keeps it as it is). An address other than
  // loopback without other machines in the list is said once: it listens, for this machine only.
  void Start();
  void Stop();
  // Listens as `value` says (or stops, for off); on success `stored` is the value to store. A
  // value that is no port, or a port that cannot listen, is refused with its reason, and the port
  // listens where it did.
  std::optional<QString> Switch(const QString& value, QString* stored);
  // The allow-list `value` names, or why it is refused: a value that does not read, a user this
  // machine does not have, a list without other machines while the port listens on an address
  // other than loopback.
  std::variant<skyfon::inputs::peer::AllowList, QString> CheckAllowed(const QString& value) const;
  // Admits whom the list names besides this user's programs, from the next connection and
  // datagram on.
  void SetAllowed(skyfon::inputs::peer::AllowList allowed);
  // encoder_port= of --status: where it listens, or off.
  QString StatusText() const;
  // The other lines of --status: encoder_port_allow= (the list), encoder_port_refused= (refused
  // connections and datagrams), encoder_port_refused_last= (the last one, empty while none).
  QStringList GateStatusLines() const;

  // The station's two UECP addresses: each its setting, its command option and its --status key.
  using AddressPart = skyfon::inputs::UecpAddressPart;
  struct AddressInfo {
    const char* setting;
    const char* firstRun;  // the setting's value while none is stored
    const char* option;  // without its dashes; with '_' for '-', also its --status key
    std::uint16_t max;
  };
  static AddressInfo InfoOf(AddressPart part);
  // The address a value names, or why it names none.
  static std::variant<std::uint16_t, QString> ParseAddress(AddressPart part, const QString& value);
  // Frames for other addresses than this one change nothing from now on.
  void UseAddress(AddressPart part, std::uint16_t address);
  // encoder_site_address= and encoder_address= of --status: the addresses in use.
  QStringList AddressStatusLines() const;
  skyfon::inputs::TEncoderPort& Port() { return *port_; }

  // The answer a command gets, carried out on the window. Public for the window tests.
  static skyfon::inputs::LineReply Apply(TfoMain& window, const skyfon::inputs::StationCommand& c);
  // Why the window would refuse a command, without carrying it out; nullopt: it would take it.
  static std::optional<QString> Refusal(const TfoMain& window,
                                        const skyfon::inputs::StationCommand& c);
  // The answer of a command that waits for its turn, given at once: refused as Refusal says;
  // done in part while the store refuses the window's writes (it will be shown and sent, not
  // stored); otherwise done.
  static skyfon::inputs::LineReply Foreseen(const TfoMain& window,
                                            const skyfon::inputs::StationCommand& c);

 private:
  TfoMain& window_;
  skyfon::inputs::TEncoderPort* port_ = nullptr;
};
