// Replacing a file through a temporary: what happens to links, modes,
// owners and write-protected targets, the temporaries' names and their
// cleaning up, long names, and the reasons given for failures.
#include "model/safe_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "test_mesh.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A fresh folder of its own for each test.
std::string testFolder() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir =
      test::outputPath(std::string("safe_file.") + info->test_suite_name() + "." + info->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Writes `text` through a SafeFileWriter; the error text on failure.
bool replace(const std::string& path, const std::string& text, std::string* error = nullptr) {
  SafeFileWriter writer(path);
  writer.write(text);
  const bool ok = writer.commit();
  if (!ok && error) *error = writer.errorText();
  return ok;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

using test::namesIn;

// Runs `work` in a child process and returns what it wrote to the pipe; for
// what must run with other limits or as another user.
std::string inChild(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string report = work();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return report;
}

constexpr uid_t kNobody = 65534;

TEST(SafeFileWriter, ReplacesTheFileASymbolicLinkNamesAndKeepsTheLink) {
  const std::string dir = testFolder();
  fs::create_directories(dir + "/real");
  put(dir + "/real/mesh.ppd", "old");
  // A relative link to a relative link.
  fs::create_symlink("real/mesh.ppd", dir + "/first.ppd");
  fs::create_symlink("first.ppd", dir + "/second.ppd");
  ASSERT_TRUE(replace(dir + "/second.ppd", "new"));
  EXPECT_TRUE(fs::is_symlink(dir + "/second.ppd"));
  EXPECT_TRUE(fs::is_symlink(dir + "/first.ppd"));
  EXPECT_EQ(contentOf(dir + "/real/mesh.ppd"), "new");
  // The temporary was made beside the real file, and nothing is left over.
  EXPECT_EQ(namesIn(dir + "/real"), std::vector<std::string>{"mesh.ppd"});
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"first.ppd", "real", "second.ppd"}));
}

TEST(SafeFileWriter, CreatesTheFileADanglingLinkNames) {
  const std::string dir = testFolder();
  fs::create_symlink(dir + "/target.smf", dir + "/link.smf");
  ASSERT_TRUE(replace(dir + "/link.smf", "text"));
  EXPECT_TRUE(fs::is_symlink(dir + "/link.smf"));
  EXPECT_EQ(contentOf(dir + "/target.smf"), "text");
}

TEST(SafeFileWriter, RefusesALinkLoopNamingTheReason) {
  const std::string dir = testFolder();
  fs::create_symlink(dir + "/b.ppd", dir + "/a.ppd");
  fs::create_symlink(dir + "/a.ppd", dir + "/b.ppd");
  std::string error;
  EXPECT_FALSE(replace(dir + "/a.ppd", "text", &error));
  EXPECT_EQ(error, "cannot write " + dir + "/a.ppd: Too many levels of symbolic links");
}

TEST(SafeFileWriter, KeepsTheModeOfTheFileItReplaces) {
  const std::string dir = testFolder();
  for (mode_t mode : {0600, 0640, 0755, 0444}) {
    const std::string path = dir + "/mode" + std::to_string(mode) + ".ppd";
    put(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    if (mode == 0444 && ::geteuid() != 0) continue;  // refused: see below
    ASSERT_TRUE(replace(path, "new"));
    EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
  }
  // A new file gets the usual permissions of the process's mask.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(replace(dir + "/new.ppd", "new"));
  ::umask(mask);
  EXPECT_EQ(modeOf(dir + "/new.ppd"), 0644u);
}

TEST(SafeFileWriter, KeepsTheOwnerWherePermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const std::string dir = testFolder();
  const std::string path = dir + "/owned.ppd";
  put(path, "old");
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(replace(path, "new"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
}

// As a plain open would: a user without write permission is refused (even
// in a folder he may write), root is not.
TEST(SafeFileWriter, RefusesAWriteProtectedFileAsAPlainOpenWould) {
  const std::string dir = testFolder();
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const std::string path = dir + "/protected.ppd";
  put(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const std::string outcome = inChild([&] {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      return std::string("could not become another user");
    std::string error;
    return replace(path, "new", &error) ? std::string("written") : error;
  });
  EXPECT_EQ(outcome, "cannot write " + path + ": Permission denied");
  EXPECT_EQ(contentOf(path), "old");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"protected.ppd"});
}

// The documented choice for hard links: the written name gets a new file,
// the other names keep the old contents.
TEST(SafeFileWriter, GivesAHardLinkedNameANewFile) {
  const std::string dir = testFolder();
  put(dir + "/one.ppd", "old");
  fs::create_hard_link(dir + "/one.ppd", dir + "/two.ppd");
  ASSERT_TRUE(replace(dir + "/one.ppd", "new"));
  EXPECT_EQ(contentOf(dir + "/one.ppd"), "new");
  EXPECT_EQ(contentOf(dir + "/two.ppd"), "old");
  EXPECT_EQ(fs::hard_link_count(dir + "/two.ppd"), 1u);
}

TEST(SafeFileWriter, NamesItsTemporaryRecognisablyAndRemovesItWithoutCommit) {
  const std::string dir = testFolder();
  {
    SafeFileWriter writer(dir + "/mesh.wrl");
    ASSERT_TRUE(writer.isOpen());
    const std::vector<std::string> names = namesIn(dir);
    ASSERT_EQ(names.size(), 1u);
    const std::string start = ".mesh.wrl.quorvel-tmp-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(names[0].compare(0, start.size(), start), 0) << names[0];
    EXPECT_EQ(names[0].size(), start.size() + 6) << names[0];
  }
  EXPECT_TRUE(namesIn(dir).empty());
}

// A writer killed with -9 leaves its temporary behind; the next write of the
// same target removes those of processes that no longer run, and nothing
// else.
TEST(SafeFileWriter, RemovesStaleTemporariesOfDeadProcessesForTheSameTarget) {
  const std::string dir = testFolder();
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string deadOne = ".mesh.ppd.quorvel-tmp-" + std::to_string(dead) + "-a1b2c3";
  const std::string liveOne = ".mesh.ppd.quorvel-tmp-" + std::to_string(::getppid()) + "-d4e5f6";
  const std::string otherTarget = ".other.ppd.quorvel-tmp-" + std::to_string(dead) + "-g7h8i9";
  for (const std::string& name : {deadOne, liveOne, otherTarget}) put(dir + "/" + name, "partial");
  ASSERT_TRUE(replace(dir + "/mesh.ppd", "new"));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{liveOne, otherTarget, "mesh.ppd"}));
}

TEST(SafeFileWriter, WritesTargetsWithNamesUpToTheLongestAllowed) {
  const std::string dir = testFolder();
  for (std::size_t length : {200u, 246u, 250u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".ppd";
    ASSERT_TRUE(replace(dir + "/" + name, "text")) << length;
    EXPECT_EQ(contentOf(dir + "/" + name), "text");
  }
}

TEST(SafeFileWriter, ShortensTheTemporaryNameAtACharacterBoundary) {
  // Two-byte characters: "é" is 0xC3 0xA9.
  std::string name;
  for (int i = 0; i < 127; ++i) name += "\xC3\xA9";
  name += ".ppd";  // 258 bytes: longer than any name may be
  const std::string prefix = SafeFileWriter::temporaryPrefix(name, 255);
  EXPECT_LE(prefix.size() + 18, 255u);  // room for "<pid>-XXXXXX"
  const std::string kept = prefix.substr(1, prefix.size() - 1 - std::strlen(".quorvel-tmp-"));
  EXPECT_EQ(kept.size() % 2, 0u) << kept.size();
  EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
  // A short name is kept whole.
  EXPECT_EQ(SafeFileWriter::temporaryPrefix("a.smf", 255), ".a.smf.quorvel-tmp-");
}

// A full disk and a file size limit fail the same way: the write that does
// not fit. The message names the file and the reason, and the old file
// stays.
TEST(SafeFileWriter, NamesTheReasonWhenTheDataDoesNotFitAndKeepsTheOldFile) {
  const std::string dir = testFolder();
  const std::string path = dir + "/good.ppd";
  put(path, "the good old file");
  const std::string outcome = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    std::string error;
    return replace(path, std::string(1 << 20, 'x'), &error) ? std::string("written") : error;
  });
  EXPECT_EQ(outcome, "cannot write " + path + ": File too large");
  EXPECT_EQ(contentOf(path), "the good old file");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"good.ppd"});
}

TEST(SafeFileWriter, NamesTheReasonWhenTheTargetCannotBeAFile) {
  const std::string dir = testFolder();
  fs::create_directories(dir + "/folder.ppd");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir + "/missing/x.ppd", "No such file or directory"},
      {dir + "/folder.ppd", "Is a directory"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(replace(c.path, "text", &error));
    EXPECT_EQ(error, "cannot write " + c.path + ": " + c.reason);
    EXPECT_EQ(lastSafeFileError(), error);
  }
}

// The check a run makes before its work: it fails where a write would fail,
// with the write's words, and a check that passes leaves the folder and an
// old file as they were.
TEST(SafeFileWriter, ChecksAWriteAheadWithTheWritesOwnWordsAndLeavesNothing) {
  const std::string dir = testFolder();
  fs::create_directories(dir + "/folder.ppd");
  fs::create_directories(dir + "/locked");
  ASSERT_EQ(::chmod((dir + "/locked").c_str(), 0555), 0);
  put(dir + "/old.ppd", "old");
  ASSERT_EQ(::mkfifo((dir + "/fifo.json").c_str(), 0600), 0);
  fs::create_symlink(dir + "/b.ppd", dir + "/a.ppd");
  fs::create_symlink(dir + "/a.ppd", dir + "/b.ppd");
  const std::vector<std::string> before = namesIn(dir);
  for (const std::string& path :
       {dir + "/new.ppd", dir + "/old.ppd", dir + "/missing/x.ppd", dir + "/folder.ppd",
        dir + "/fifo.json", dir + "/a.ppd", dir + "/locked/x.ppd", std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    std::string checked;
    const bool possible = SafeFileWriter::canWrite(path, &checked);
    EXPECT_EQ(namesIn(dir), before);
    EXPECT_TRUE(namesIn(dir + "/locked").empty());
    EXPECT_EQ(contentOf(dir + "/old.ppd"), "old");
    // Root may write into the locked folder; anyone else is refused there.
    std::string written;
    EXPECT_EQ(replace(path, "new", &written), possible);
    EXPECT_EQ(checked, written);
    fs::remove(dir + "/new.ppd");
    fs::remove(dir + "/locked/x.ppd");
    put(dir + "/old.ppd", "old");
  }
  ::chmod((dir + "/locked").c_str(), 0755);
}

}  // namespace
}  // namespace quorvel
