// Runs the test program inside a fresh temporary folder, so that the log
// files the logger writes beside the working folder land there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class CTempWorkDir : public ::testing::Environment {
 public:
  void SetUp() override {
    char chTemplate[] = "/tmp/lc_core_XXXXXX";
    const char *pDir = mkdtemp(chTemplate);
    ASSERT_NE(pDir, nullptr);
    m_strDir = pDir;
    ASSERT_EQ(chdir(pDir), 0);
  }
  void TearDown() override {
    std::error_code error;
    if (!m_strDir.empty()) std::filesystem::remove_all(m_strDir, error);
  }

 private:
  std::string m_strDir;
};
