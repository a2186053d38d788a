#include "tests/test_support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "exchange/ticket.h"
#include "platform/files.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

// A command's ticket dropped unfinished or finished twice fails the test in
// which it happened, in the builds where it does not end the process at once
// (exchange/ticket.h).
class TTicketFaultCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& /*test*/) override { Before = TTicket::Faults(); }
  void OnTestEnd(const ::testing::TestInfo& /*test*/) override {
    EXPECT_EQ(Before, TTicket::Faults())
        << "a command's ticket was dropped unfinished or finished twice (log code 213)";
  }
  uint64_t Before = 0;
};

// Every test program links this file; the check is added before main runs.
[[maybe_unused]] const bool ticket_fault_check = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TTicketFaultCheck);
  return true;
}();

}  // namespace

TScratchFolder::TScratchFolder() {
  // A name no earlier run used: the clock, a random number and a counter
  // (random_device alone repeats itself on some platforms).
  static std::atomic<int> counter{0};
  std::random_device random;
  auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
  auto base = std::filesystem::temp_directory_path();
  auto folder = base / ("pavok-test-" + std::to_string(stamp) + "-" + std::to_string(random()) + "-" +
                        std::to_string(++counter));
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder);
  Folder = folder.string() + platform::PathDelimiter();
}

TScratchFolder::~TScratchFolder() {
  std::error_code error;
  std::filesystem::remove_all(Folder, error);
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

std::string ReadFileText(const std::string& path) {
  std::string data;
  platform::ReadWholeFile(path, data, nullptr);
  return data;
}

std::string ReadFileNow(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::string& path, const std::string& data) {
  platform::WriteWholeFile(path, data);
}

TLoadedSettings::TLoadedSettings() {
  // Settings an earlier test left behind would still name its folders.
  TLogger::DestroyInstance();
  TSettings::DestroyInstance();
  TSettings::SetHomeFolder(Home.Path());
  TSettings::Instance()->Load();
}

TLoadedSettings::~TLoadedSettings() {
  TLogger::DestroyInstance();
  TSettings::DestroyInstance();
  TSettings::SetHomeFolder("");
}

std::vector<std::string> LogLines() {
  constexpr size_t kStampLength = 20;  // "yyyy/mm/dd hh:nn:ss "
  std::vector<std::string> lines;
  std::string text = ReadFileText(TSettings::Instance()->LogFileName);
  for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    if (end - start > kStampLength) lines.push_back(text.substr(start + kStampLength, end - start - kStampLength));
  return lines;
}
