#pragma once
// Log tests: each test runs in a fresh current directory, where the log is written.

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>

#include "platform/testing/temp_files.h"

namespace testing_log {

class LogDirectoryTest : public testing::Test {
  protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.Path());
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::setlocale(LC_ALL, "C");
    }
    std::string Log() const { return testing_files::ReadFileBytes(dir_.Path() / "KYV.log"); }

    testing_files::TempDir dir_;
    std::filesystem::path previous_;
};

}  // namespace testing_log
