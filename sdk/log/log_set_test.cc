#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "sdk/log/log_set.h"
#include "tests/temp_folder.h"

#if !defined(_WIN32)
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qel {
namespace log_set {
namespace {

TEST(LogSetTest, PathsOfTheFilesAndTheLock) {
  EXPECT_EQ(LogSetFilePath(L"..\\log\\", 3, L"x.log"), CString(L"..\\log\\3_x.log"));
  EXPECT_EQ(LogSetFilePath(L"", 12, L"x.log"), CString(L"12_x.log"));
  EXPECT_EQ(LogSetLockPath(L"..\\log\\", L"x.log"), CString(L"..\\log\\x.log.lock"));
}

TEST(LogSetTest, RecordReadsBackOnlyWhole) {
  for (const unsigned number : {1u, 3u, 4294967295u}) {
    char record[kLogSetRecordBytes];
    FormatLogSetRecord(number, record);
    EXPECT_EQ(ParseLogSetRecord(record, sizeof(record)), number);
    EXPECT_EQ(ParseLogSetRecord(record, sizeof(record) - 1), 0u);
  }
  struct Case {
    const char* bytes;
    unsigned expected;
  } cases[] = {
      {"0000000002\n", 2},  {"0000000002\r", 0}, {"00000000x2\n", 0},
      {"9999999999\n", 0},  // beyond 32 bits
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ParseLogSetRecord(c.bytes, std::string(c.bytes).size()), c.expected);
  }
}

// Two handles of one process, as two loggers have: the lock of one keeps the
// other waiting, and the record stays readable to a third meanwhile.
TEST(LogSetTest, LockExcludesAnotherHandleAndLeavesTheRecordReadable) {
  qel_test::TempFolder folder("qel_log_set_");
  const CString path((folder.path() + "set.lock").c_str());
  LogSetLock first;
  LogSetLock second;
  LogSetLock reader;
  ASSERT_TRUE(first.Open(path, 0));
  ASSERT_TRUE(second.Open(path, 0));
  ASSERT_TRUE(reader.Open(path, 0));
  EXPECT_EQ(first.ReadCurrent(), 0u);  // a new file records nothing

  ASSERT_EQ(first.Lock(0), kLocked);
  first.WriteCurrent(2);
  EXPECT_EQ(reader.ReadCurrent(), 2u);
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  std::atomic<bool> lockedAfterRelease{false};
  std::thread waiter([&] {
    started = true;
    // A generous bound: the lock is released long before.
    if (second.Lock(60000) == kLocked) lockedAfterRelease = released.load();
    second.WriteCurrent(3);
    second.Unlock();
  });
  while (!started) std::this_thread::yield();
  // Time for the waiter to take the lock, were it free.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  released = true;
  first.Unlock();
  waiter.join();
  EXPECT_TRUE(lockedAfterRelease);
  EXPECT_EQ(reader.ReadCurrent(), 3u);
  EXPECT_EQ(ReadLogSetRecord(path), 3u);
}

// A lock held by another handle all along: the wait ends, however short,
// and says so; once it is free, it is taken without waiting.
TEST(LogSetTest, WaitForAHeldLockEnds) {
  qel_test::TempFolder folder("qel_log_set_");
  const CString path((folder.path() + "set.lock").c_str());
  LogSetLock holder;
  LogSetLock waiter;
  ASSERT_TRUE(holder.Open(path, 0));
  ASSERT_TRUE(waiter.Open(path, 0));
  ASSERT_EQ(holder.Lock(0), kLocked);
  for (const int wait : {0, 1, 50}) EXPECT_EQ(waiter.Lock(wait), kHeld) << wait;
  holder.Unlock();
  EXPECT_EQ(waiter.Lock(0), kLocked);
  EXPECT_EQ(holder.Lock(0), kHeld);
  waiter.Unlock();
}

#if !defined(_WIN32)
// A set's directory made absolute from the working directory, which the
// kernel names without links: its leading "..\" and ".\" are taken off it,
// and nothing else; an absolute one stays as it is.
TEST(LogSetTest, AbsoluteDirectoryFromTheWorkingDirectory) {
  qel_test::TempFolder folder("qel_log_set_");
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(folder.path().c_str(), resolved), nullptr);
  const std::string root = resolved;
  std::filesystem::create_directories(root + "/a/bin");
  const struct {
    const char* workingDirectory;  // under the folder
    const wchar_t* directory;
    std::string expected;  // after the folder
  } cases[] = {
      {"/a/bin", L"..\\log\\", "/a/log\\"},
      {"/a/bin", L"../log/", "/a/log/"},
      {"/a/bin", L"..\\..\\log\\", "/log\\"},
      {"/a/bin", L".\\..\\log\\", "/a/log\\"},
      {"/a/bin", L"log\\..\\x\\", "/a/bin/log\\..\\x\\"},  // a later ".." stays
      {"/a/bin", L"..x\\", "/a/bin/..x\\"},
      {"/a/bin", L"..", "/a/bin/.."},  // a prefix of file names, not a folder
      {"/a/bin", L"", "/a/bin/"},
      {"/a/bin", L"pre", "/a/bin/pre"},
  };
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_EQ(chdir((root + c.workingDirectory).c_str()), 0);
    EXPECT_EQ(AbsoluteDirectory(c.directory, false), CString((root + c.expected).c_str()));
  }
  for (const wchar_t* absolute : {L"/x/../log/", L"\\x\\log\\"}) {
    EXPECT_EQ(AbsoluteDirectory(absolute, false), CString(absolute));
  }
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(AbsoluteDirectory(L"..\\log\\", false), CString(L"/log\\"));
  ASSERT_EQ(chdir(previous), 0);
}

// A process forked after its logger opened the lock file shares that open
// file, and a lock on it, with its parent: the child's lock must exclude
// the parent, and its unlock must not free the parent's.
TEST(LogSetTest, ForkedProcessTakesALockOfItsOwn) {
  qel_test::TempFolder folder("qel_log_set_");
  const CString path((folder.path() + "set.lock").c_str());
  for (const bool childFirst : {true, false}) {
    SCOPED_TRACE(childFirst ? "the child holds the lock" : "the parent holds the lock");
    LogSetLock lock;
    ASSERT_TRUE(lock.Open(path, 0));
    if (!childFirst) {
      ASSERT_EQ(lock.Lock(0), kLocked);
    }
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      close(release[1]);
      alarm(60);
      // Holding: 1; held by the parent: 2; then the child unlocks.
      const char held = lock.Lock(0) == kLocked ? '1' : '2';
      (void)!write(ready[1], &held, 1);
      char end;
      (void)!read(release[0], &end, 1);
      lock.Unlock();
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, childFirst ? '1' : '2');
    if (childFirst) {
      EXPECT_EQ(lock.Lock(0), kHeld) << "the parent takes the child's lock";
    }
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    if (!childFirst) {
      // The child's unlock has left the parent's lock alone.
      LogSetLock other;
      ASSERT_TRUE(other.Open(path, 0));
      EXPECT_EQ(other.Lock(0), kHeld);
    }
  }
}
#endif

// Reading the record of a set that has no lock file creates none.
TEST(LogSetTest, ReadingAMissingRecordCreatesNoLockFile) {
  qel_test::TempFolder folder("qel_log_set_");
  const std::string path = folder.path() + "set.lock";
  EXPECT_EQ(ReadLogSetRecord(CString(path.c_str())), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LogOpenFailureTest, MessageBoxOnlyOnAVisibleWindowStation) {
  struct Case {
    bool flagsRead;
    uint32_t flags;
    bool visible;
  } cases[] = {
      {true, 0x0001, true},    // an interactive desktop
      {true, 0x0000, false},   // a service's or a scheduled task's station
      {true, 0x0100, false},   // other flags only
      {false, 0x0001, false},  // the flags could not be read: nobody may see it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowStationIsVisible(c.flagsRead, c.flags), c.visible)
        << c.flagsRead << " " << c.flags;
  }
}

}  // namespace
}  // namespace log_set
}  // namespace qel
