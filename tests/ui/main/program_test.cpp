// The program file itself on the simulated card: it starts, activates its window, and a
// termination signal closes the window the way the user does (the shut-down LED is honoured).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QStringList TraceLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

class ProgramSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignal, ClosesTheWindowTheNormalWay) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath("config/Velmora")));
  QFile ini(dir.filePath("config/Velmora/Skyfon ULTRA.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[v2.0]\nShutDownAtExit=Yes\nPowerOn=Yes\nPower=5\n");
  ini.close();
  const QString trace = dir.filePath("trace.txt");

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  // A runtime folder of its own: a copy of the program running beside it (another case) would
  // otherwise take this start as a second one and only be brought to the front.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("run")));
  QFile(dir.filePath("run")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
  env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
  env.insert("SKYFON_DRIVER", "sim");
  env.insert("SKYFON_SIM_CARD", "io");
  env.insert("SKYFON_SIM_TRACE", trace);
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(QString::fromUtf8(SKYFON_PROGRAM), QStringList());
  ASSERT_TRUE(program.waitForStarted(10000));

  // The activation ends with the stereo pin written (Mono): 3 lines of the open, then PowerOn,
  // SetFrequency, PowerOn, SetFrequency (3 + 1 + 3 + 1 lines), the power bar's SetFrequency, Mono.
  const bool activated = QTest::qWaitFor([&] { return TraceLines(trace).size() >= 13; }, 60000);
  ASSERT_TRUE(activated) << TraceLines(trace).join(" | ").toStdString();
  ASSERT_EQ(TraceLines(trace).last(), "data 2D");

  ::kill(static_cast<pid_t>(program.processId()), GetParam());
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  const QStringList lines = TraceLines(trace);
  ASSERT_EQ(lines.size(), 15);
  EXPECT_EQ(lines[13], "dir 2E");  // PowerOff: the shut-down LED is checked
  EXPECT_EQ(lines[14], "i2c C0 06 D2 C0 00");
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& p) { return p.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

}  // namespace
