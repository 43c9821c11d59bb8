/*
 * Gives the suites scratch folders under the system's temporary folder, whole-file reads and
 * writes, line splitting, a byte comparison for gtest assertions and small wrappers for the
 * process id and the environment. makeScratchFolder records each folder it makes in a list under a
 * mutex. A gtest environment, registered while the program is loaded, removes them all at the
 * program's end, but only when no test failed. recordFigure appends to the file that
 * IRCAPTURE_FIGURES names. The other helpers keep no state.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Every scratch folder made so far; makeScratchFolder may add to it from any thread and TearDown
// empties it, so both take the mutex.
std::mutex g_foldersMutex;
std::vector<fs::path> g_folders;

// Removes every scratch folder when the whole program has passed; after a failure they stay, to be
// looked at.
class ScratchCleanup : public ::testing::Environment {
  public:
    void TearDown() override
    {
        // Failed() covers every test of the program, so one failing test keeps all the folders.
        if (::testing::UnitTest::GetInstance()->Failed()) {
            return;
        }
        std::lock_guard<std::mutex> lock(g_foldersMutex);
        for (const fs::path& folder : g_folders) {
            // Errors are ignored so that a folder that cannot be removed does not stop the removal
            // of the rest.
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
        g_folders.clear();
    }
};

// gtest owns and deletes the environment.
::testing::Environment* const g_cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace

fs::path makeScratchFolder(const std::string& name)
{
    // The counter is shared by every caller, so two calls within the same clock tick, even on
    // different threads, still get different names: "ircapture-test-binary-<ticks>-0", then
    // "...-1".
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path folder = fs::temp_directory_path() / ("ircapture-test-" + name + "-" + std::to_string(stamp) + "-" +
                                                   std::to_string(counter.fetch_add(1)));
    // A leftover folder of the same name is removed first, so the folder given back is always
    // empty; both filesystem calls throw on failure.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::lock_guard<std::mutex> lock(g_foldersMutex);
    g_folders.push_back(folder);
    return folder;
}

std::vector<std::uint8_t> readBytes(const fs::path& path)
{
    // A file that cannot be opened leaves the stream failed, and the iterators then give an empty
    // vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    // Truncation replaces any earlier content; a file that cannot be opened gets nothing written
    // and reports nothing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted, so that tests can compare against a fixed list whatever order the file system gives.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // A final LF does not make an empty last line: "a\n\nb\n" gives {"a", "", "b"}, and empty text
    // gives no lines.
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

namespace {

std::string byteAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    // An offset past the end stands for the shorter side's missing byte.
    if (offset >= bytes.size()) {
        return "end";
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(bytes[offset]));
    return text;
}

}  // namespace

::testing::AssertionResult sameBytes(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected)
{
    // Walks the common prefix. For {1,2} against {1,2,3} it stops at 2, the shorter length, which
    // is not both sizes, so the failure reads "end vs 0x03".
    const std::size_t shorter = std::min(actual.size(), expected.size());
    std::size_t offset = 0;
    while (offset < shorter && actual[offset] == expected[offset]) {
        ++offset;
    }
    if (offset == actual.size() && offset == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "first difference at offset " << offset << ": " << byteAt(actual, offset)
                                         << " vs " << byteAt(expected, offset) << ", lengths " << actual.size()
                                         << " and " << expected.size();
}

void recordFigure(const std::string& name, std::size_t count)
{
    const char* path = std::getenv("IRCAPTURE_FIGURES");
    // An unset or empty variable records nothing, and a file that cannot be opened is skipped
    // silently.
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s: %llu\n", name.c_str(), static_cast<unsigned long long>(count));
        std::fclose(file);
    }
}

unsigned long thisProcessId()
{
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

void setEnvironment(const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    // The last argument 1 replaces any value already set.
    setenv(name, value, 1);
#endif
}
