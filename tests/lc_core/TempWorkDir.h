// Runs the test program inside a fresh temporary folder, so that the log
// files the logger writes beside the working folder land there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// A death test's child (the program started again) works in its parent's
// folder, named in the environment: a child that exits without tearing down
// leaves its files there, and the parent removes them with the folder.
class CTempWorkDir : public ::testing::Environment {
 public:
  void SetUp() override {
    const char *pParent = std::getenv(kVariable);
    if (pParent != nullptr && chdir(pParent) == 0) return;
    char chTemplate[] = "/tmp/lc_core_XXXXXX";
    const char *pDir = mkdtemp(chTemplate);
    ASSERT_NE(pDir, nullptr);
    m_strDir = pDir;
    ASSERT_EQ(setenv(kVariable, pDir, 1), 0);
    ASSERT_EQ(chdir(pDir), 0);
  }
  void TearDown() override {
    std::error_code error;
    if (!m_strDir.empty()) std::filesystem::remove_all(m_strDir, error);
  }

 private:
  static constexpr const char *kVariable = "ZT_LC_CORE_WORK_DIR";
  std::string m_strDir;
};
