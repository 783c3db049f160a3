// Watches the now-playing file that playout software rewrites with the current title and turns
// its first line into a radiotext. Quick rewrites are gathered into one reading; a file that is
// replaced or removed is watched again when it is back, and read again every second while it is
// missing or unreadable.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

class TNowPlaying : public QObject {
  Q_OBJECT

 public:
  // Quiet time after the last change before the file is read.
  static constexpr int kDebounceMs = 300;
  // How often a missing or unreadable file is tried again.
  static constexpr int kRetryMs = 1000;
  // Most of the file that is read to find its first line.
  static constexpr qint64 kMaxReadBytes = 4096;

  explicit TNowPlaying(QObject* parent = nullptr);

  // Starts watching `path` (empty: stops). `pattern` makes the radiotext of the title: every "%s"
  // stands for it, nothing else in it is special; empty: the title alone. Reads the file soon.
  void SetSource(const QString& path, const QString& pattern);
  QString Path() const { return path_; }

  // The radiotext made of a file's bytes: its first line (UTF-8, line end and surrounding blanks
  // removed) put into the pattern, cut to `limit` characters.
  static QString RadioText(const QByteArray& content, const QString& pattern, int limit);

 signals:
  // The file was read: the radiotext of its first line (it may equal the one before).
  void radioTextRead(const QString& text);

 private:
  void Changed();
  void ReadNow();
  void Watch();

  QString path_;
  QString pattern_;
  QFileSystemWatcher watcher_;
  QTimer debounce_;
  QTimer retry_;
};
