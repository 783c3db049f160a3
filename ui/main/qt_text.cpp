// Text crossings between QString and the settings store or the RDS encoder.
#include "ui/main/qt_text.hpp"

#include <QFile>

#include "ui/main/windows1252.hpp"

namespace skyfon::text {

#ifdef _WIN32
QString FromSetting(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<int>(text.size()));
}
std::string ToSetting(const QString& text) { return text.toLocal8Bit().toStdString(); }
std::string ToEncoder(const QString& text) { return text.toLocal8Bit().toStdString(); }
QString FromEncoder(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<int>(bytes.size()));
}
#else
QString FromSetting(const std::string& text) { return QString::fromStdString(text); }
std::string ToSetting(const QString& text) { return text.toStdString(); }
std::string ToEncoder(const QString& text) {
  return ansi::EncodeWindows1252(text.toStdU16String());
}
QString FromEncoder(const std::string& bytes) {
  return QString::fromStdU16String(ansi::DecodeWindows1252(bytes));
}
#endif

bool EncoderCarries(char32_t c) {
  const QString one = OneCharacter(c);
  return FromEncoder(ToEncoder(one)) == one;
}

QString OneCharacter(char32_t c) { return FromCharacters(std::u32string_view(&c, 1)); }

QString FromCharacters(std::u32string_view text) {
  QString out;
  out.reserve(static_cast<int>(text.size()));
  for (const char32_t c : text) {
    if (c > 0xFFFF && c <= 0x10FFFF) {
      out += QChar(QChar::highSurrogate(c));
      out += QChar(QChar::lowSurrogate(c));
    } else {
      out += QChar(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::filesystem::path ToNativePath(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace skyfon::text
