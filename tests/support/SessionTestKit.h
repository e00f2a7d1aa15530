#pragma once

#include "LogCapture.h"
#include "base/SystemLog.h"
#include "pgsession/TorvoPGConnectionSettings.h"
#include "pgsession/TorvoPGSessionDelegate.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Writes each message it receives into the log, so that its place among the session's own
// lines can be checked, and keeps what it got.
class RecordingDelegate : public TorvoPGSessionDelegate {
  public:
    void sqlErrorReceived(const Text& error) override {
        SystemLog::log("delegate: sqlErrorReceived");
        errors.push_back(error);
    }
    void sessionFatallyDisconnected() override {
        SystemLog::log("delegate: sessionFatallyDisconnected");
        ++fatalDisconnects;
    }
    std::vector<Text> errors;
    int fatalDisconnects = 0;
};

// Captures the log of each test and checks that the password never shows in it.
class LoggedTest : public ::testing::Test {
  protected:
    void TearDown() override {
        const char* password = std::getenv("TORVO_PG_PASSWORD");
        ASSERT_TRUE(password != nullptr && *password != '\0');
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find(password), std::string::npos) << "password in a log line";
        }
    }
    // Index of the first line equal to text at or after from, or -1.
    int indexOf(const std::string& text, int from = 0) const {
        auto lines = log.lines();
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
            if (lines[i] == text) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    LogCapture log;
};
