// A folder of a test's own, so that files one test leaves never reach another.
#ifndef QEL_TESTS_TEMP_FOLDER_H_
#define QEL_TESTS_TEMP_FOLDER_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace qel_test {

// A fresh folder under the system's temporary folder, named after `prefix`
// and the running test, removed with its contents when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::path folder;
    do {
      folder = std::filesystem::temp_directory_path() /
               (prefix + test + "_" + std::to_string(std::random_device{}()));
    } while (!std::filesystem::create_directories(folder));
    path_ = folder.string() + "/";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path, ending in "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qel_test

#endif  // QEL_TESTS_TEMP_FOLDER_H_
