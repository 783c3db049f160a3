// Where the remote channel's socket may live: the folder $XDG_RUNTIME_DIR/skyfon-rds is used only
// when it is a real folder of this user that nobody else may enter, search or list. Anything
// else is refused with its reason and left as it is, never repaired behind the user's back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <optional>
#include <string>

#include "ui/inputs/remote_channel.hpp"

namespace skyfon::remote {
namespace {

struct FolderCase {
  const char* name;
  enum class Make { Nothing, Folder, LinkToPrivateFolder, File, NoParent } make;
  mode_t mode;         // of the folder made (Folder only)
  const char* reason;  // nullptr: the channel is there; else a part of the reason
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ChannelFolder : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    saved_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")
                 ? std::optional<QByteArray>(qgetenv("XDG_RUNTIME_DIR"))
                 : std::nullopt;
    qputenv("XDG_RUNTIME_DIR", Runtime().c_str());
  }
  void TearDown() override {
    if (saved_) {
      qputenv("XDG_RUNTIME_DIR", *saved_);
    } else {
      qunsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::string Runtime() const {
    return GetParam().make == FolderCase::Make::NoParent ? Base() + "/gone" : Base();
  }
  std::string Base() const { return dir_.path().toStdString(); }
  std::string Folder() const { return Runtime() + "/skyfon-rds"; }

  QTemporaryDir dir_;
  std::optional<QByteArray> saved_;
};

TEST_P(ChannelFolder, OnlyAPrivateFolderOfThisUserIsUsed) {
  const FolderCase& c = GetParam();
  using Make = FolderCase::Make;
  switch (c.make) {
    case Make::Nothing:
    case Make::NoParent:
      break;
    case Make::Folder:
      ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
      ASSERT_EQ(chmod(Folder().c_str(), c.mode), 0);  // past the umask
      break;
    case Make::LinkToPrivateFolder:
      ASSERT_EQ(mkdir((Base() + "/elsewhere").c_str(), 0700), 0);
      ASSERT_EQ(symlink((Base() + "/elsewhere").c_str(), Folder().c_str()), 0);
      break;
    case Make::File:
      ASSERT_EQ(close(creat(Folder().c_str(), 0600)), 0);
      break;
  }
  struct stat before {};
  const bool existed = lstat(Folder().c_str(), &before) == 0;

  const ChannelName channel = Channel();

  if (c.reason == nullptr) {
    ASSERT_TRUE(channel.name.has_value()) << channel.problem.toStdString();
    EXPECT_EQ(channel.name->toStdString(),
              Folder() + "/Skyfon_RDS_" + std::to_string(SKYFON_PROFILE));
    EXPECT_TRUE(channel.problem.isEmpty());
    struct stat st {};
    ASSERT_EQ(lstat(Folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    return;
  }
  EXPECT_FALSE(channel.name.has_value()) << channel.name->toStdString();
  EXPECT_NE(channel.problem.toStdString().find(c.reason), std::string::npos)
      << channel.problem.toStdString();
  // What was there is left exactly as it was.
  struct stat after {};
  EXPECT_EQ(lstat(Folder().c_str(), &after) == 0, existed);
  if (existed) {
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

using Make = FolderCase::Make;
const FolderCase kFolders[] = {
    {"MissingIsMadePrivate", Make::Nothing, 0, nullptr},
    {"Private", Make::Folder, 0700, nullptr},
    // The group may list, enter or write; others may list, enter or write: each one is enough.
    {"GroupMayReadAndEnter", Make::Folder, 0750, "it must be 0700"},
    {"GroupMayEnter", Make::Folder, 0710, "(mode 0710)"},
    {"GroupMayWrite", Make::Folder, 0720, "(mode 0720)"},
    {"GroupMayDoAll", Make::Folder, 0770, "(mode 0770)"},
    {"OthersMayReadAndEnter", Make::Folder, 0705, "(mode 0705)"},
    {"OthersMayEnter", Make::Folder, 0701, "(mode 0701)"},
    {"OthersMayWrite", Make::Folder, 0702, "(mode 0702)"},
    {"EverybodyMayDoAll", Make::Folder, 0777, "is open to other users (mode 0777)"},
    {"LinkToAPrivateFolder", Make::LinkToPrivateFolder, 0, "is not a folder"},
    {"File", Make::File, 0, "is not a folder"},
    {"RuntimeFolderMissing", Make::NoParent, 0, "cannot create"},
};
std::string FolderName(const ::testing::TestParamInfo<FolderCase>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(RemoteChannel, ChannelFolder, ::testing::ValuesIn(kFolders), FolderName);

}  // namespace
}  // namespace skyfon::remote
