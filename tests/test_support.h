// Small helpers shared by the suites: scratch folders, whole-file reads and byte comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// This process's id.
unsigned long thisProcessId();

// A new, empty folder for one test, under the system's temporary folder.
std::filesystem::path makeScratchFolder(const std::string& name);

// The file's bytes; none when there is no file to read.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

// Splits text into lines, dropping a CR before each LF (Windows' text-mode output).
std::vector<std::string> textLines(const std::string& text);

// Sets an environment variable of this process (and of the children it starts); "" clears its value.
void setEnvironment(const char* name, const char* value);

// Adds a line "name: count" to the figures file that scripts/test sums up, when it is set.
void recordFigure(const std::string& name, std::size_t count);

// Success when both hold the same bytes; otherwise a failure that says where they first differ:
// "first difference at offset N: 0x41 vs 0x42, lengths A and B", with "end" for the shorter one's
// missing byte. Use as EXPECT_TRUE(sameBytes(actual, expected)).
::testing::AssertionResult sameBytes(const std::vector<std::uint8_t>& actual,
                                     const std::vector<std::uint8_t>& expected);
