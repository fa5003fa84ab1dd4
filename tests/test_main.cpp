#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

// Every test gets a cache folder of its own: archives that one test serves under a
// commit never reach another, nor the user's own cache. So with the data folder, where
// builds back up the player's kept files.
class OwnCache : public ::testing::EmptyTestEventListener {
  std::string dir_, old_, oldData_;
  bool had_ = false, hadData_ = false;

  void OnTestStart(const ::testing::TestInfo&) override {
    const char* o = std::getenv("XDG_CACHE_HOME");
    had_ = o != nullptr;
    old_ = o ? o : "";
    auto base = std::filesystem::temp_directory_path();
    dir_ = (base / ("vessora-test-cache-" + std::to_string(std::random_device()()))).string();
    std::filesystem::create_directories(dir_);
    ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    const char* d = std::getenv("XDG_DATA_HOME");
    hadData_ = d != nullptr;
    oldData_ = d ? d : "";
    ::setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (had_) ::setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    if (hadData_) ::setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The installers the tests start speak English, whatever this system's language; a test
  // of another language says so.
  ::setenv("VESSORA_LANG", "en", 1);
  // A test without a home of its own writes (its diagnostics log, a state) into this one,
  // never into the user's.
  auto home = std::filesystem::temp_directory_path() / ("vessora-test-home-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(home / "config");
  std::filesystem::create_directories(home / "data");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::testing::UnitTest::GetInstance()->listeners().Append(new OwnCache);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
