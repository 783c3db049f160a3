// The MHz text of --freq (ParseMHz), as it reaches the running window, and the window's own
// reading of its display text (ReadFrequencyText). A text is taken exactly when it is a number
// within this build's range on the steps of its fine tuning buttons; what is taken is shown in the
// display, read back from it and written as a --freq text again, always the same frequency. The
// locale does not matter: the C locale is the environment's (as in the program, whose Qt
// application object sets it), a decimal-comma one where the environment names none and one is
// installed, and Qt's default locale is German.
#include <QByteArray>
#include <QLocale>
#include <QString>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "hw/build_profile.hpp"
#include "mhz_numeral.hpp"
#include "ui/main/frequency_text.hpp"
#include "ui/inputs/remote_text.hpp"

namespace {

namespace rm = skyfon::remote;
namespace fq = skyfon::freq;
using skyfon::BuildProfile;

// The fine buttons' step, which --help names: 100 kHz in the 2005 program, 50 kHz in the 2006+ one.
const std::uint32_t kStepKHz = BuildProfile.Year == 2005 ? 100 : 50;

[[noreturn]] void Fail(const QString& text, const std::string& what) {
  std::fprintf(stderr, "freq texts: '%s': %s\n", text.toUtf8().constData(), what.c_str());
  std::abort();
}

std::string MHz(std::uint32_t kHz) {
  char b[32];
  std::snprintf(b, sizeof b, "%u.%03u", kHz / 1000, kHz % 1000);
  return b;
}

void Check(const QString& text) {
  const std::optional<std::uint32_t> taken = rm::ParseMHz(text);
  const skyfon::fuzz::MhzNumeral n = skyfon::fuzz::ReadMhzNumeral(text);
  const bool fits = n.kHz && *n.kHz >= BuildProfile.LowerBoundKHz &&
                    *n.kHz <= BuildProfile.UpperBoundKHz && *n.kHz % kStepKHz == 0;
  if (taken) {
    if (!fits) Fail(text, "taken as " + std::to_string(*taken) + " kHz, no frequency of this build");
    if (*taken != *n.kHz) Fail(text, "taken as " + std::to_string(*taken) + " kHz, not its value");
  } else if (fits && n.intDigits <= 3 && n.fracDigits <= 3) {
    // Longer forms of a good value ("0099.8", "99.8000") are refused today: left unchecked.
    Fail(text, "refused, yet it is " + MHz(static_cast<std::uint32_t>(*n.kHz)) + " MHz");
  }

  // The window's answer names the range as a C program writes numbers, whatever the locale.
  const std::variant<rm::Command, QString> checked = rm::CheckRequest({QStringLiteral("freq"), text}, {});
  if (const QString* refusal = std::get_if<QString>(&checked)) {
    if (taken) Fail(text, "taken by ParseMHz, refused by the request check");
    const QString want = QStringLiteral("'") + text +
                         QString::fromStdString("' is no frequency of this transmitter: " +
                                                MHz(BuildProfile.LowerBoundKHz) + " to " +
                                                MHz(BuildProfile.UpperBoundKHz) +
                                                " MHz in steps of " +
                                                (kStepKHz == 100 ? "0.1" : "0.05") + " MHz");
    // The value is echoed as it was given, also one holding "%1" or "%000".
    if (*refusal != want) Fail(text, "refused with '" + refusal->toStdString() + "'");
  } else if (!taken || std::get<rm::Command>(checked).kHz != *taken) {
    Fail(text, "the request check does not take what ParseMHz takes");
  }

  if (!taken) return;
  // The display text the window sets for it, read back as StepFrequency(0) does before it tunes.
  const std::string shown = fq::FrequencyText(*taken, BuildProfile.FrequencyDigits);
  if (fq::ReadFrequencyText(shown) != *taken) Fail(text, "the display text " + shown + " reads back otherwise");
  // That text without its unit is a --freq text of the same frequency.
  const QString again = QString::fromStdString(shown.substr(0, shown.size() - 3));
  if (rm::ParseMHz(again) != taken) Fail(text, "formatted as " + again.toStdString() + ", read otherwise");
  // The window's reader takes a --freq text with three decimals and the unit as the same value.
  if (n.fracDigits == 3 && fq::ReadFrequencyText((text + QStringLiteral("MHz")).toStdString()) != *taken) {
    Fail(text, "the display reader disagrees on it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "");
  if (std::localeconv()->decimal_point[0] == '.') {
    for (const char* comma : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (std::setlocale(LC_ALL, comma) != nullptr) break;
    }
  }
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes as the window gets them: UTF-8, read in place (nothing past the input may be read).
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                   static_cast<qsizetype>(size));
  // A value never holds a line end: the channel's request line ends there, and a client start
  // refuses a value with one.
  const qsizetype end = bytes.indexOf('\n');
  const QString text = QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
  try {
    Check(text);
    // The window's own reader of display and stored texts, on the raw bytes.
    (void)fq::ReadFrequencyText(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  } catch (const std::exception& e) {
    Fail(text, std::string("exception escaped: ") + e.what());
  } catch (...) {
    Fail(text, "exception escaped");
  }
  return 0;
}
