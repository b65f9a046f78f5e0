#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "sdk/log/log_set.h"
#include "tests/temp_folder.h"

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
