// The saves and the run where another process, a planted link, an interrupt, a lost report or an
// SDK that moves the current folder could fool them, driven in-process where that shows the fault
// most directly: the temporary name is injected, the pair save is held between its two files, the
// interrupt comes from the save itself in a forked child.
#include "common/ending.h"
#include "common/pending_file.h"
#include "common/save_file.h"
#include "fake_sdk.h"
#include "lock_probe.h"
#include "platform/console.h"
#include "platform/files.h"
#include "test_support.h"
#include "tool/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include "platform/win32.h"  // windows.h, and the console's event handler
#else
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// ---- the temporary file: exclusive, unpredictable, retried on a clash ----

// The random source the save sees: byte patterns 0x11.., 0x22.., ... in turn.
std::atomic<unsigned> g_nameDraws{0};
void countingRandom(void* bytes, std::size_t size)
{
    const unsigned draw = ++g_nameDraws;
    std::memset(bytes, static_cast<int>(draw * 0x11U), size);
}

std::string drawnTemporary(const fs::path& target, unsigned draw)
{
    unsigned char random[kTemporaryRandomBytes];
    std::memset(random, static_cast<int>(draw * 0x11U), sizeof random);
    return temporaryPathFor(target.string().c_str(), random);
}

// A link in the folder pointing at a file outside it. False where links cannot be made.
bool plantLink(const fs::path& link, const fs::path& target)
{
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}

TEST(TemporaryFile, NeverTouchesAFileOrLinkAtTheChosenNameAndTakesAnother)
{
    const fs::path folder = makeScratchFolder("clash");
    const fs::path outside = makeScratchFolder("outside") / "victim.txt";
    writeBytes(outside, bytesOf("precious"));
    const fs::path target = folder / "official_gray3.bin";
    writeBytes(target, bytesOf("earlier"));
    // The first name drawn is taken by a file, the second by a link to a file outside the folder.
    const fs::path plantedFile = drawnTemporary(target, 1);
    writeBytes(plantedFile, bytesOf("someone else's"));
    const bool linked = plantLink(drawnTemporary(target, 2), outside);
    if (!linked) {
        std::printf("note: links cannot be made here; only the planted file is tried\n");
    }

    g_nameDraws = 0;
    SaveHooks hooks;
    hooks.randomBytes = countingRandom;
    char reason[256] = "";
    ASSERT_TRUE(saveFileWith(target.string().c_str(), "frame", 5, reason, sizeof reason, hooks)) << reason;

    EXPECT_EQ(readText(target), "frame");
    EXPECT_EQ(readText(plantedFile), "someone else's");
    EXPECT_EQ(readText(outside), "precious");
    std::vector<std::string> expected = {"official_gray3.bin", plantedFile.filename().string()};
    if (linked) {
        expected.push_back(fs::path(drawnTemporary(target, 2)).filename().string());
        EXPECT_TRUE(fs::is_symlink(drawnTemporary(target, 2)));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(folder), expected);
    EXPECT_EQ(g_nameDraws.load(), linked ? 3U : 2U);
}

TEST(TemporaryFile, GivesUpWithTheReasonWhenEveryNameIsTaken)
{
    const fs::path folder = makeScratchFolder("all-taken");
    const fs::path target = folder / "official_rgb3.bin";
    writeBytes(target, bytesOf("earlier"));
    for (unsigned draw = 1; draw <= static_cast<unsigned>(kTemporaryNameAttempts); ++draw) {
        writeBytes(drawnTemporary(target, draw), bytesOf("taken"));
    }
    g_nameDraws = 0;
    SaveHooks hooks;
    hooks.randomBytes = countingRandom;
    char reason[256] = "";
    EXPECT_FALSE(saveFileWith(target.string().c_str(), "frame", 5, reason, sizeof reason, hooks));
    EXPECT_NE(std::string(reason), "");
    EXPECT_EQ(readText(target), "earlier");
    EXPECT_EQ(folderEntries(folder).size(), static_cast<std::size_t>(kTemporaryNameAttempts) + 1);
    for (unsigned draw = 1; draw <= static_cast<unsigned>(kTemporaryNameAttempts); ++draw) {
        EXPECT_EQ(readText(drawnTemporary(target, draw)), "taken");
    }
}

std::vector<std::string> g_seenTemporaries;
void noteTemporary(const char* path)
{
    g_seenTemporaries.emplace_back(path);
}

TEST(TemporaryFile, NameIsUnpredictableAndNotThePid)
{
    const fs::path folder = makeScratchFolder("names");
    const std::string target = (folder / "official_gray3.bin").string();
    g_seenTemporaries.clear();
    SaveHooks hooks;
    hooks.afterCreate = noteTemporary;
    char reason[256] = "";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(saveFileWith(target.c_str(), "x", 1, reason, sizeof reason, hooks)) << reason;
    }
    ASSERT_EQ(g_seenTemporaries.size(), 3U);
    EXPECT_NE(g_seenTemporaries[0], g_seenTemporaries[1]);
    EXPECT_NE(g_seenTemporaries[1], g_seenTemporaries[2]);
    EXPECT_NE(g_seenTemporaries[0], target + "." + std::to_string(thisProcessId()) + ".tmp");
    // Short and in the target's folder, so that any name the system takes can be saved.
    for (const std::string& name : g_seenTemporaries) {
        EXPECT_EQ(fs::path(name).parent_path(), folder) << name;
        EXPECT_EQ(fs::path(name).filename().string().size(), 10 + 2 * kTemporaryRandomBytes + 4) << name;
    }
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"official_gray3.bin"});
}

// ---- the name saved to is the user's: only a file is replaced, a link stays a link ----

// Every entry under `root` (links not followed) and what it is: a file's bytes, a link's target.
std::vector<std::string> whatIsUnder(const fs::path& root)
{
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const fs::path name = entry.path().lexically_relative(root);
        const fs::file_type type = entry.symlink_status().type();
        std::string is = "other";
        if (type == fs::file_type::regular) {
            is = "file " + readText(entry.path());
        } else if (type == fs::file_type::symlink) {
            is = "link to " + fs::read_symlink(entry.path()).string();
        } else if (type == fs::file_type::directory) {
            is = "folder";
        } else if (type == fs::file_type::fifo) {
            is = "pipe";
        }
        entries.push_back(name.generic_string() + ": " + is);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// What a test puts under the name before the save; false where this system cannot make it.
using MakeTarget = bool (*)(const fs::path& root);

bool makeNothing(const fs::path& /*root*/)
{
    return true;
}

bool makeFolder(const fs::path& root)
{
    return fs::create_directory(root / "sub");
}

bool makeLinkTo(const fs::path& root, const fs::path& target)
{
    std::error_code error;
    fs::create_directory(root / "elsewhere", error);
    fs::create_symlink(target, root / "page.html", error);
    return !error;
}

bool makeLinkToFile(const fs::path& root)
{
    const bool made = makeLinkTo(root, fs::path("elsewhere") / "kept.html");
    writeBytes(root / "elsewhere" / "kept.html", bytesOf("old page"));
    return made;
}

bool makeLinkToFolder(const fs::path& root)
{
    return makeLinkTo(root, "elsewhere");
}

bool makeBrokenLink(const fs::path& root)
{
    return makeLinkTo(root, fs::path("elsewhere") / "none.html");
}

#if !defined(_WIN32)
bool makePipe(const fs::path& root)
{
    return mkfifo((root / "page.html").c_str(), 0600) == 0;
}

bool makeLinkToPipe(const fs::path& root)
{
    return makeLinkTo(root, fs::path("elsewhere") / "pipe") && mkfifo((root / "elsewhere" / "pipe").c_str(), 0600) == 0;
}

bool makeSocket(const fs::path& root)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root / "page.html").string();
    bool made = listener >= 0 && path.size() < sizeof address.sun_path;
    if (made) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        made = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    if (listener >= 0) {
        close(listener);
    }
    return made;
}

// A node of the null device's numbers in the test's own folder: the system's own is never a target.
bool makeDevice(const fs::path& root)
{
    return mknod((root / "page.html").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}
#endif

TEST(SaveTarget, OnlyAFileIsReplacedAndALinkLeadsToTheFileItNames)
{
    const std::string longName(245, 'p');
    const struct {
        const char* what;
        MakeTarget make;
        std::string name;      // given to the save, under the test's folder
        const char* reason;    // the refusal; null when the save is made
        std::string replaced;  // when it is made: the entry that then holds the bytes
    } cases[] = {
        {"a new file", makeNothing, "page.html", nullptr, "page.html"},
        {"a link to a file", makeLinkToFile, "page.html", nullptr, "elsewhere/kept.html"},
        {"a folder", makeFolder, "sub", "it is a folder", ""},
        {"a folder's name with its separator", makeFolder, "sub/", "it is a folder", ""},
        {"the folder itself", makeNothing, ".", "it is a folder", ""},
        {"a link to a folder", makeLinkToFolder, "page.html", "it is a folder", ""},
        {"a link to nothing", makeBrokenLink, "page.html", "it is a link to a file that does not exist", ""},
#if !defined(_WIN32)
        // (The narrow Windows calls take no full path that long.)
        {"a name of 245 bytes", makeNothing, longName, nullptr, longName},
        {"a pipe", makePipe, "page.html", "it is a pipe (FIFO), not a regular file", ""},
        {"a link to a pipe", makeLinkToPipe, "page.html", "it is a pipe (FIFO), not a regular file", ""},
        {"a socket", makeSocket, "page.html", "it is a socket, not a regular file", ""},
        {"a device", makeDevice, "page.html", "it is a device, not a regular file", ""},
#endif
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const fs::path root = makeScratchFolder("target");
        if (!test.make(root)) {
            std::printf("note: %s cannot be made here\n", test.what);
            continue;
        }
        std::vector<std::string> expected = whatIsUnder(root);
        char reason[256] = "";
        const bool saved = saveFile((root.string() + "/" + test.name).c_str(), "page", 4, reason, sizeof reason);
        if (test.reason == nullptr) {
            EXPECT_TRUE(saved) << reason;
            expected.erase(
                std::remove_if(expected.begin(), expected.end(),
                               [&](const std::string& entry) { return entry.rfind(test.replaced + ": ", 0) == 0; }),
                expected.end());
            expected.push_back(test.replaced + ": file page");
            std::sort(expected.begin(), expected.end());
        } else {
            EXPECT_FALSE(saved);
            EXPECT_STREQ(reason, test.reason);
        }
        // Nothing else changed: no temporary file left, a link still the same link.
        EXPECT_EQ(whatIsUnder(root), expected);
    }
}

// ---- one file under two names: told by the file itself ----

// Whatever names it (the same name, a roundabout spelling, a hard link, a link), one file is one
// file; another with the same bytes is not, nor is a name for nothing.
TEST(SameFile, TellsAFileByItselfNotByItsName)
{
    const fs::path root = makeScratchFolder("same-file");
    fs::create_directories(root / "sub");
    writeBytes(root / "report.json", bytesOf("{}"));
    writeBytes(root / "copy.json", bytesOf("{}"));
    fs::create_hard_link(root / "report.json", root / "hard.json");
    const bool linked = plantLink(root / "link.json", "report.json");
    const std::string report = (root / "report.json").string();
    const std::string missing = (root / "missing.json").string();
    const struct {
        const char* what;
        std::string path;
        std::string other;
        bool same;
    } cases[] = {
        {"the same name", report, report, true},
        {"a roundabout spelling", (root / "sub" / ".." / "report.json").string(), report, true},
        {"a hard link", report, (root / "hard.json").string(), true},
        {"a link", (root / "link.json").string(), report, true},
        {"a copy", report, (root / "copy.json").string(), false},
        {"a missing file", missing, report, false},
        {"a missing file, the other way", report, missing, false},
        {"two names for nothing", missing, missing, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        if (!linked && std::string(test.what) == "a link") {
            std::printf("note: a link cannot be made here\n");
            continue;
        }
        EXPECT_EQ(platformSameFile(test.path.c_str(), test.other.c_str()), test.same);
    }
}

// Standard output is told the same way: the file it goes to, under any of its names, and no other.
TEST(SameFile, TellsWhereStandardOutputGoes)
{
    const fs::path root = makeScratchFolder("same-output");
    fs::create_directories(root / "sub");
    writeBytes(root / "out.json", {});
    writeBytes(root / "copy.json", {});
    fs::create_hard_link(root / "out.json", root / "hard.json");
    const std::vector<std::string> names = {(root / "out.json").string(), (root / "sub" / ".." / "out.json").string(),
                                            (root / "hard.json").string(), (root / "copy.json").string(),
                                            (root / "missing.json").string()};
    const std::vector<bool> expected = {true, true, true, false, false};
    std::vector<bool> told;
    told.reserve(names.size());
    // Standard output sent to out.json for as long as it takes to ask, then given back.
    std::fflush(stdout);
#if defined(_WIN32)
    const HANDLE file = CreateFileA(names[0].c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    for (const std::string& name : names) {
        told.push_back(platformIsStandardOutput(name.c_str()));
    }
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(file);
#else
    const int file = open(names[0].c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(file, STDOUT_FILENO), STDOUT_FILENO);
    for (const std::string& name : names) {
        told.push_back(platformIsStandardOutput(name.c_str()));
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
#endif
    EXPECT_EQ(told, expected);
    // Given back, standard output is none of them.
    EXPECT_FALSE(platformIsStandardOutput(names[0].c_str()));
}

// ---- the pair: one critical section between processes ----

const std::string kGrayA(6, 'a');
const std::string kRgbA(18, 'A');
const std::string kGrayB(6, 'b');
const std::string kRgbB(18, 'B');

fs::path g_pairFolder;
std::atomic<bool> g_lockWasFree{true};
std::atomic<bool> g_otherFinishedEarly{false};
std::FILE* g_pairErr = nullptr;

bool saveB()
{
    const std::string folder = g_pairFolder.string() + "/";
    return saveImagePair(folder.c_str(), kGrayB.data(), kGrayB.size(), kRgbB.data(), kRgbB.size(), g_pairErr);
}

// The pair's files are one run's: gray and RGB24 from the same saver.
bool pairMatches(const fs::path& folder)
{
    const std::string gray = readText(folder / kGrayFile);
    const std::string rgb = readText(folder / kRgbFile);
    return (gray == kGrayA && rgb == kRgbA) || (gray == kGrayB && rgb == kRgbB);
}

std::thread g_other;
std::atomic<bool> g_otherDone{false};

// Between A's two files: the lock must be taken, and B, started now, must not get through.
void betweenA()
{
    const std::string folder = g_pairFolder.string() + "/";
    std::thread probe([&folder] { g_lockWasFree = folderLockIsFree(folder.c_str()); });
    probe.join();
    g_other = std::thread([] {
        saveB();
        g_otherDone = true;
    });
    // Without the lock B saves both its files in well under this; with it, B waits for A.
    for (int i = 0; i < 40 && !g_otherDone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_otherFinishedEarly = g_otherDone.load();
}

TEST(PairLock, HeldAcrossBothFilesSoTwoSaversNeverLeaveAMix)
{
    g_pairFolder = makeScratchFolder("pair");
    g_pairErr = std::fopen((makeScratchFolder("pair-err") / "err.txt").string().c_str(), "w");
    ASSERT_NE(g_pairErr, nullptr);
    const std::string folder = g_pairFolder.string() + "/";
    g_lockWasFree = true;
    g_otherDone = false;
    g_otherFinishedEarly = false;

    ASSERT_TRUE(
        saveImagePair(folder.c_str(), kGrayA.data(), kGrayA.size(), kRgbA.data(), kRgbA.size(), g_pairErr, betweenA));
    g_other.join();

    EXPECT_FALSE(g_lockWasFree) << "another holder got the folder's lock between the two files";
    EXPECT_FALSE(g_otherFinishedEarly) << "a second saver got through between the two files";
    // B came second: both files are B's.
    EXPECT_EQ(readText(g_pairFolder / kGrayFile), kGrayB);
    EXPECT_EQ(readText(g_pairFolder / kRgbFile), kRgbB);
    EXPECT_EQ(folderEntries(g_pairFolder), (std::vector<std::string>{kGrayFile, kRgbFile}));
    std::fclose(g_pairErr);
}

TEST(PairLock, CheckersFire)
{
    // The probe gets the lock when nobody holds it, and releases it again.
    const fs::path folder = makeScratchFolder("pair-checker");
    const std::string name = folder.string() + "/";
    ASSERT_TRUE(folderLockIsFree(name.c_str()));
    EXPECT_TRUE(folderLockIsFree(name.c_str()));
    // And it is not free while the folder's lock is held.
    void* held = platformLockFolder(name.c_str());
    ASSERT_NE(held, nullptr);
    std::thread other([&name] { EXPECT_FALSE(folderLockIsFree(name.c_str())); });
    other.join();
    platformUnlockFolder(held);
    // A mixed pair is seen as one.
    writeBytes(folder / kGrayFile, bytesOf(kGrayB));
    writeBytes(folder / kRgbFile, bytesOf(kRgbA));
    EXPECT_FALSE(pairMatches(folder));
    writeBytes(folder / kRgbFile, bytesOf(kRgbB));
    EXPECT_TRUE(pairMatches(folder));
}

TEST(PairLock, OneFolderUnderTwoSpellingsIsOneLock)
{
    const fs::path folder = makeScratchFolder("pair-spelling");
    fs::create_directories(folder / "sub");
    const std::string plain = folder.string() + "/";
    const std::string roundabout = (folder / "sub" / "..").string() + "/";
    void* lock = platformLockFolder(plain.c_str());
    ASSERT_NE(lock, nullptr);
    std::thread other([&roundabout] { EXPECT_FALSE(folderLockIsFree(roundabout.c_str())); });
    other.join();
    platformUnlockFolder(lock);
}

#if defined(_WIN32)
// A second drive letter mapped onto the folder (as `subst` does) spells it differently, but it is
// the same folder and so the same lock. Wine maps drive letters by links in its prefix's dosdevices
// folder, not by DefineDosDevice: there the test list makes the link and names the letter and its
// folder in IRCAPTURE_SECOND_DRIVE and IRCAPTURE_SECOND_DRIVE_FOLDER.
TEST(PairLock, OneFolderThroughASecondDriveLetterIsOneLock)
{
    std::string drive = "?:";
    fs::path folder;
    bool defined = false;
    if (const char* given = std::getenv("IRCAPTURE_SECOND_DRIVE")) {
        drive = given;
        const char* target = std::getenv("IRCAPTURE_SECOND_DRIVE_FOLDER");
        ASSERT_NE(target, nullptr);
        folder = target;
    } else {
        folder = makeScratchFolder("pair-drive");
        const DWORD used = GetLogicalDrives();
        for (char letter = 'Y'; letter > 'D' && drive[0] == '?'; --letter) {
            if ((used & (1UL << static_cast<unsigned>(letter - 'A'))) == 0) {
                drive[0] = letter;
            }
        }
        ASSERT_NE(drive[0], '?') << "no drive letter free";
        ASSERT_NE(DefineDosDeviceA(0, drive.c_str(), folder.string().c_str()), 0) << GetLastError();
        defined = true;
    }
    const std::string target = folder.string();
    const std::string other = drive + "\\";
    // The letter does lead into the folder.
    const std::string probeName = "through-the-letter-" + std::to_string(thisProcessId());
    writeBytes(other + probeName, bytesOf("x"));
    const bool mapped = fs::exists(folder / probeName);
    std::error_code ignored;
    fs::remove(folder / probeName, ignored);
    if (!mapped) {
        if (defined) {
            DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(), target.c_str());
        }
        GTEST_SKIP() << drive << " does not lead into the folder here (under Wine the test list maps it)";
    }

    void* lock = platformLockFolder((target + "\\").c_str());
    EXPECT_NE(lock, nullptr);
    std::thread probe([&other] {
        EXPECT_FALSE(folderLockIsFree(other.c_str())) << "the folder's lock was had again through " << other;
    });
    probe.join();
    platformUnlockFolder(lock);
    if (defined) {
        DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(), target.c_str());
    }
}
#endif

// ---- a reader holding a file open while the save replaces it ----

// A reader that holds the file open while a save moves a new one over it. On Windows the move is
// refused while the file is open (under Wine even when the reader shares it for deletion, as
// ircapture-png's reading does), so a reader that lets go soon (ircapture-png after its read, a
// viewer, a virus scanner) is waited for, up to kReplaceRetryMs. Natively a move is never refused,
// and the reader goes on reading the file it opened.
struct HeldFile {
    const char* name;
    bool platformReader;      // opened as ircapture-png opens a raw file, else with fopen
    unsigned releaseAfterMs;  // 0: held until after the save
    bool saved;
};

TEST(SaveWhileRead, AReaderHoldingTheFileOpenIsWaitedForAWhile)
{
    std::vector<HeldFile> cases = {
        {"ircapture-png's reader, letting go after 300 ms", true, 300, true},
        {"another reader, letting go after 300 ms", false, 300, true},
    };
#if defined(_WIN32)
    // Past the retries the save gives up with the system's reason and changes nothing: the saves
    // above got through thanks to the retries.
    cases.push_back({"another reader, held throughout", false, 0, false});
#else
    cases.push_back({"ircapture-png's reader, held throughout", true, 0, true});
#endif
    for (const HeldFile& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path folder = makeScratchFolder("held-open");
        const fs::path target = folder / kRgbFile;
        writeBytes(target, bytesOf("earlier"));
        char reason[256] = "";
        PlatformFile reader = kNoPlatformFile;
        std::FILE* stream = nullptr;
        if (test.platformReader) {
            reader = platformOpenForReading(target.string().c_str(), reason, sizeof reason);
            ASSERT_NE(reader, kNoPlatformFile) << reason;
        } else {
            stream = std::fopen(target.string().c_str(), "rb");
            ASSERT_NE(stream, nullptr);
        }
        const auto letGo = [&reader, &stream] {
            if (reader != kNoPlatformFile) {
                platformCloseFile(reader);
                reader = kNoPlatformFile;
            }
            if (stream != nullptr) {
                std::fclose(stream);
                stream = nullptr;
            }
        };
        std::thread release;
        if (test.releaseAfterMs != 0) {
            release = std::thread([&letGo, &test] {
                std::this_thread::sleep_for(std::chrono::milliseconds(test.releaseAfterMs));
                letGo();
            });
        }
        const bool saved = saveFile(target.string().c_str(), "new", 3, reason, sizeof reason);
        if (release.joinable()) {
            release.join();
        }
        EXPECT_EQ(saved, test.saved) << reason;
        if (reader != kNoPlatformFile) {
            // The reader goes on reading the file it opened.
            char bytes[16] = {};
            std::size_t got = 0;
            EXPECT_TRUE(platformReadFile(reader, bytes, sizeof bytes, got, reason, sizeof reason)) << reason;
            EXPECT_EQ(std::string(bytes, got), "earlier");
        }
        letGo();
        EXPECT_EQ(readText(target), test.saved ? "new" : "earlier");
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{kRgbFile});
    }
}

// ---- the run: a report that cannot be written, an SDK that moves the current folder ----

constexpr std::int32_t kSide = 4;
constexpr std::size_t kPixels = 16;  // kSide x kSide
fs::path g_moveTo;
fs::path g_reportPath;
std::string g_reportAtStop;
bool g_stopped = false;

// The fake SDK's frame, and what it does in Start and Stop.
void moveAtStart()
{
    if (!g_moveTo.empty()) {
        fs::current_path(g_moveTo);
    }
}
void readReportAtStop()
{
    g_stopped = true;
    if (!g_reportPath.empty()) {
        g_reportAtStop = readText(g_reportPath);
    }
}
void noWait(unsigned) {}

FakeSdkSetup oneFrame()
{
    FakeSdkSetup setup;
    setup.channels[0] = {1, true, kSide, kSide};
    setup.atStart = moveAtStart;
    setup.atStop = readReportAtStop;
    return setup;
}

// A report stream into a pipe whose reader has gone: every write that reaches it fails.
std::FILE* readerlessPipe()
{
    platformIgnoreBrokenPipe();
    int ends[2] = {-1, -1};
#if defined(_WIN32)
    if (_pipe(ends, 4096, _O_BINARY) != 0) {
        return nullptr;
    }
    _close(ends[0]);
    return _fdopen(ends[1], "wb");
#else
    if (pipe(ends) != 0) {
        return nullptr;
    }
    close(ends[0]);
    return fdopen(ends[1], "wb");
#endif
}

class Run : public ::testing::Test {
  protected:
    void SetUp() override
    {
        home_ = fs::current_path();
        work_ = makeScratchFolder("hardened-run");
        streams_ = makeScratchFolder("hardened-streams");
        fs::current_path(work_);
        g_moveTo.clear();
        g_reportPath.clear();
        g_reportAtStop.clear();
        g_stopped = false;
    }
    void TearDown() override { fs::current_path(home_); }

    // Runs against the fake with the report going to `out`; gives the status, keeps stderr.
    int run(std::FILE* out, const char* folder = "")
    {
        std::FILE* err = std::fopen((streams_ / "err.txt").string().c_str(), "w");
        CaptureContext context{out, err, noWait, std::malloc};
        context.outputFolder = folder;
        fakeSdkReset(oneFrame());
        const int status = runCapture(fakeSdkApi(), context);
        std::fclose(err);
        err_ = readText(streams_ / "err.txt");
        return status;
    }

    fs::path home_;
    fs::path work_;
    fs::path streams_;
    std::string err_;
};

TEST_F(Run, LostReportIsStatusThreeWithTheFilesSavedAndTheSdkStopped)
{
    std::FILE* out = readerlessPipe();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(run(out), kExitReportLost);
    std::fclose(out);
    EXPECT_EQ(err_.rfind("ircapture: cannot write the report: ", 0), 0U) << err_;
    EXPECT_EQ(textLines(err_).size(), 1U) << err_;
    EXPECT_TRUE(g_stopped);
    EXPECT_EQ(readBytes(work_ / kGrayFile).size(), kPixels);
    EXPECT_EQ(readBytes(work_ / kRgbFile).size(), kPixels * 3);
}

TEST_F(Run, LostFileOutweighsALostReport)
{
    fs::create_directory(work_ / kRgbFile);  // the RGB24 name is taken by a folder
    std::FILE* out = readerlessPipe();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(run(out), kExitSaveFailed);
    std::fclose(out);
    const std::vector<std::string> lines = textLines(err_);
    ASSERT_EQ(lines.size(), 2U) << err_;
    EXPECT_EQ(lines[0].rfind("ircapture: cannot save official_rgb3.bin: ", 0), 0U);
    EXPECT_EQ(lines[1].rfind("ircapture: cannot write the report: ", 0), 0U);
}

TEST_F(Run, ReportIsOutBeforeStopAndAWrittenReportIsStatusZero)
{
    g_reportPath = streams_ / "out.txt";
    std::FILE* out = std::fopen(g_reportPath.string().c_str(), "w");
    // Fully buffered, as a report to a file or pipe is: only a flush puts it out before Stop.
    std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
    EXPECT_EQ(run(out), kExitOk);
    std::fclose(out);
    EXPECT_EQ(err_, "");
    const std::vector<std::string> atStop = textLines(g_reportAtStop);
    ASSERT_FALSE(atStop.empty());
    EXPECT_EQ(atStop.back(), "  saved gray=4x4 rgb");
    EXPECT_EQ(textLines(readText(g_reportPath)).back(), "done");
}

TEST_F(Run, SdkMovingTheCurrentFolderDoesNotMoveTheFiles)
{
    const fs::path elsewhere = makeScratchFolder("sdk-moved-here");
    g_moveTo = elsewhere;
    char folder[4096];
    ASSERT_TRUE(platformCurrentFolder(folder, sizeof folder));
    std::FILE* out = std::fopen((streams_ / "out.txt").string().c_str(), "w");
    EXPECT_EQ(run(out, folder), kExitOk);
    std::fclose(out);
    EXPECT_EQ(fs::current_path(), fs::canonical(elsewhere));  // the SDK did move it
    EXPECT_EQ(folderEntries(elsewhere), std::vector<std::string>{});
    EXPECT_EQ(folderEntries(work_), (std::vector<std::string>{kGrayFile, kRgbFile}));
}

TEST(CurrentFolder, IsAFullPathEndingInASeparator)
{
    char folder[4096];
    ASSERT_TRUE(platformCurrentFolder(folder, sizeof folder));
    const std::string text = folder;
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.back() == '/' || text.back() == '\\') << text;
    EXPECT_TRUE(fs::path(text).is_absolute()) << text;
    EXPECT_EQ(fs::canonical(text), fs::canonical(fs::current_path()));
    char tiny[3];
    EXPECT_FALSE(platformCurrentFolder(tiny, sizeof tiny));
}

#if !defined(_WIN32)
// The folder the run started in is renamed during the pause, and another is made under its old
// name: the files still go to the folder itself, now under its new name, as they would have gone
// had it not been renamed; none goes to the newcomer.
TEST(CurrentFolder, FilesFollowTheFolderWhenItIsRenamed)
{
    const fs::path root = makeScratchFolder("renamed");
    const fs::path started = root / "frames";
    fs::create_directories(started);
    const fs::path home = fs::current_path();
    fs::current_path(started);
    char output[4096];
    const bool fixed = platformCurrentFolder(output, sizeof output);
    fs::current_path(home);
    ASSERT_TRUE(fixed);
    fs::rename(started, root / "renamed");
    fs::create_directories(started);
    const std::vector<std::uint8_t> gray = bytesOf("gray");
    const std::vector<std::uint8_t> rgb = bytesOf("rgb-rgb-rgb-");
    EXPECT_TRUE(saveImagePair(output, gray.data(), gray.size(), rgb.data(), rgb.size(), stderr)) << output;
    EXPECT_EQ(folderEntries(root / "renamed"), (std::vector<std::string>{kGrayFile, kRgbFile}));
    EXPECT_EQ(readBytes(root / "renamed" / kGrayFile), gray);
    EXPECT_EQ(folderEntries(started), std::vector<std::string>{});
}
#endif

#if !defined(_WIN32)
// An SDK that closes every descriptor above 2 and opens a folder of its own gets the number of the
// folder the run holds: the files still go where the run started, by the path it started in, and
// when that path too leads elsewhere they are not saved at all (a clear line, false), never saved
// into the SDK's folder.
TEST(CurrentFolder, ADescriptorTakenByAnotherFolderDoesNotGetTheFiles)
{
    for (const bool startPathGone : {false, true}) {
        SCOPED_TRACE(startPathGone ? "the start path leads elsewhere too" : "the start path still leads there");
        const fs::path root = makeScratchFolder("taken");
        const fs::path started = root / "frames";
        const fs::path sdkOwn = root / "sdk-own";
        fs::create_directories(started);
        fs::create_directories(sdkOwn);
        const fs::path home = fs::current_path();
        fs::current_path(started);
        char output[4096];
        const bool fixed = platformCurrentFolder(output, sizeof output);
        fs::current_path(home);
        ASSERT_TRUE(fixed);
        const std::string heldName = output;
        const std::string heldPrefix = "/proc/self/fd/";
        ASSERT_EQ(heldName.rfind(heldPrefix, 0), 0U) << output;
        const int held = std::stoi(heldName.substr(heldPrefix.size()));
        // What the SDK does: the held number closed, then another folder opened onto it.
        const int other = open(sdkOwn.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(dup2(other, held), held);
        close(other);
        if (startPathGone) {
            fs::rename(started, root / "renamed");
            fs::create_directories(started);
        }
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        const std::vector<std::uint8_t> gray = bytesOf("gray");
        const std::vector<std::uint8_t> rgb = bytesOf("rgb-rgb-rgb-");
        const bool saved = saveImagePair(output, gray.data(), gray.size(), rgb.data(), rgb.size(), err);
        std::string complaint(512, '\0');
        std::rewind(err);
        complaint.resize(std::fread(&complaint[0], 1, complaint.size(), err));
        std::fclose(err);
        close(held);
        EXPECT_EQ(folderEntries(sdkOwn), std::vector<std::string>{});
        if (startPathGone) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(complaint, std::string("ircapture: cannot save ") + kGrayFile + " or " + kRgbFile +
                                     ": the folder the run started in can no longer be reached (the SDK closed the "
                                     "program's hold on it, and its path now leads elsewhere)\n");
            EXPECT_EQ(folderEntries(started), std::vector<std::string>{});
            EXPECT_EQ(folderEntries(root / "renamed"), std::vector<std::string>{});
        } else {
            EXPECT_TRUE(saved) << complaint;
            EXPECT_EQ(complaint, "");
            EXPECT_EQ(readBytes(started / kGrayFile), gray);
            EXPECT_EQ(readBytes(started / kRgbFile), rgb);
        }
    }
}
#endif

// A folder the narrow full path cannot name: characters outside the ANSI code page on Windows,
// deeper than the system's limit on paths natively. The output folder main fixes there must still
// be one the files can be saved to: the full path where it serves, names relative to the current
// folder where it does not.
TEST(CurrentFolder, FilesAreSavedWhereAFullPathCannotNameTheFolder)
{
    struct Case {
        const char* name;
        fs::path (*make)(const fs::path& root);
    };
    const Case cases[] = {
        {"outside the ANSI code page",
         [](const fs::path& root) {
             fs::path folder = root / fs::u8path(u8"\u5f20\u4e09-\u0436");
             fs::create_directories(folder);
             return folder;
         }},
#if !defined(_WIN32)
        {"deeper than PATH_MAX",
         [](const fs::path& root) {
             fs::path folder = root;
             const std::string step(200, 'd');
             for (std::size_t depth = 0; depth * (step.size() + 1) <= PATH_MAX; ++depth) {
                 folder /= step;
             }
             // Made one level at a time from inside: the whole path is too long for one call.
             const fs::path home = fs::current_path();
             fs::current_path(root);
             for (auto part = std::next(folder.begin(), std::distance(root.begin(), root.end())); part != folder.end();
                  ++part) {
                 fs::create_directory(*part);
                 fs::current_path(*part);
             }
             fs::current_path(home);
             return folder;
         }},
#endif
    };
    const fs::path home = fs::current_path();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path root = makeScratchFolder("odd-folder");
        const fs::path folder = test.make(root);
        std::error_code ignored;
        fs::current_path(root, ignored);
        for (auto part = std::next(folder.begin(), std::distance(root.begin(), root.end())); part != folder.end();
             ++part) {
            fs::current_path(*part);
        }
        char output[32768];
        if (!platformCurrentFolder(output, sizeof output)) {
            output[0] = '\0';
        }
        const std::vector<std::uint8_t> gray = bytesOf("gray");
        const std::vector<std::uint8_t> rgb = bytesOf("rgb-rgb-rgb-");
        EXPECT_TRUE(saveImagePair(output, gray.data(), gray.size(), rgb.data(), rgb.size(), stderr)) << output;
        EXPECT_EQ(readBytes(kGrayFile), gray);
        EXPECT_EQ(readBytes(kRgbFile), rgb);
        fs::current_path(home);
    }
}

// ---- an interrupt during the save (a forked child, natively) ----

#if !defined(_WIN32)

// A forked child starts with the interrupts at their defaults, as a shell starts a program,
// whatever this test process inherited: an interrupt ignored from the start stays ignored.
void defaultInterrupts()
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        signal(signalNumber, SIG_DFL);
    }
}

// The signal that ended the child, or 0 when it exited by itself.
int endingSignal(pid_t child)
{
    int raw = 0;
    waitpid(child, &raw, 0);
    return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
}

int g_interruptSignal = 0;
void interruptNow(const char*)
{
    kill(getpid(), g_interruptSignal);
}

// Saves over an earlier file in a child that is interrupted once its temporary file exists.
// Gives the signal that ended the child, 0 when it exited by itself.
int interruptedSave(const fs::path& folder, int signalNumber, bool cleanup)
{
    writeBytes(folder / kGrayFile, bytesOf("earlier"));
    const std::string target = (folder / kGrayFile).string();
    g_interruptSignal = signalNumber;
    const std::vector<char> big(1 << 20, 'x');
    const pid_t child = fork();
    if (child == 0) {
        defaultInterrupts();
        if (cleanup) {
            installEnding();
        }
        SaveHooks hooks;
        hooks.afterCreate = interruptNow;
        char reason[256];
        saveFileWith(target.c_str(), big.data(), big.size(), reason, sizeof reason, hooks);
        _exit(0);  // the interrupt must have ended the child before this
    }
    return endingSignal(child);
}

// The temporary file is removed, then the signal ends the process as it would have without the
// cleanup, for the parent (a shell running a loop) to see.
TEST(Interrupt, RemovesTheTemporaryFileAndEndsByTheSignal)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const fs::path folder = makeScratchFolder("interrupted");
        EXPECT_EQ(interruptedSave(folder, signalNumber, true), signalNumber);
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{kGrayFile});
        EXPECT_EQ(readText(folder / kGrayFile), "earlier");
    }
}

TEST(Interrupt, CheckerFiresWithoutTheCleanup)
{
    // Without the handler the signal kills the child and the temporary file stays: the check
    // above would see it.
    const fs::path folder = makeScratchFolder("interrupted-litter");
    EXPECT_EQ(interruptedSave(folder, SIGTERM, false), SIGTERM);
    EXPECT_EQ(folderEntries(folder).size(), 2U);
    EXPECT_EQ(readText(folder / kGrayFile), "earlier");
}

// An interrupt between the pair's two files waits until both are in place: the folder never holds
// this run's gray file beside an earlier run's RGB24 file. SIGHUP (the terminal closed) is one too.
void interruptBetweenFiles()
{
    kill(getpid(), g_interruptSignal);
}

TEST(Interrupt, BetweenThePairsFilesLeavesOneRunsPair)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const fs::path folder = makeScratchFolder("interrupted-pair");
        writeBytes(folder / kGrayFile, bytesOf("earlier gray"));
        writeBytes(folder / kRgbFile, bytesOf("earlier rgb"));
        const std::string prefix = folder.string() + "/";
        const std::vector<std::uint8_t> gray = bytesOf("new gray");
        const std::vector<std::uint8_t> rgb = bytesOf("new rgb, three bytes a pixel");
        g_interruptSignal = signalNumber;
        const pid_t child = fork();
        if (child == 0) {
            defaultInterrupts();
            installEnding();
            saveImagePair(prefix.c_str(), gray.data(), gray.size(), rgb.data(), rgb.size(), stderr,
                          interruptBetweenFiles);
            _exit(0);  // the deferred interrupt must have ended the child when the pair was saved
        }
        EXPECT_EQ(endingSignal(child), signalNumber);
        EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{kGrayFile, kRgbFile}));
        EXPECT_EQ(readBytes(folder / kGrayFile), gray);
        EXPECT_EQ(readBytes(folder / kRgbFile), rgb);
    }
}

TEST(Interrupt, DuringAStepWaitsForItsEnd)
{
    const fs::path folder = makeScratchFolder("interrupted-step");
    const std::string path = (folder / "pending.tmp").string();
    const pid_t child = fork();
    if (child == 0) {
        defaultInterrupts();
        installEnding();
        writeBytes(path, bytesOf("half"));
        enterUncutStep();
        rememberPendingFile(path.c_str());
        kill(getpid(), SIGTERM);
        // Still here: the interrupt waits for the step to end.
        writeBytes(folder / "after-signal", bytesOf("yes"));
        leaveUncutStep();
        _exit(0);
    }
    EXPECT_EQ(endingSignal(child), SIGTERM);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"after-signal"});
}

// Each registered cleanup runs once on an interrupt, the last registered first, and then the
// process ends by the signal; so too when the program itself ends as interrupted (the SDK's
// process ended by the terminal's signal).
std::string g_cleanupLog;
void appendCleanup(char name)
{
    const int file = open(g_cleanupLog.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    static_cast<void>(write(file, &name, 1));
    close(file);
}

TEST(Interrupt, RunsEachCleanupLastFirstThenEndsByTheSignal)
{
    for (const bool fromTheProgram : {false, true}) {
        SCOPED_TRACE(fromTheProgram ? "endAsInterrupted" : "SIGTERM");
        const fs::path folder = makeScratchFolder("ending");
        g_cleanupLog = (folder / "cleanups").string();
        const pid_t child = fork();
        if (child == 0) {
            defaultInterrupts();
            installEnding();
            addEndingCleanup([] { appendCleanup('a'); });
            addEndingCleanup([] { appendCleanup('b'); });
            if (fromTheProgram) {
                endAsInterrupted(128 + SIGINT);
            }
            kill(getpid(), SIGTERM);
            _exit(0);
        }
        EXPECT_EQ(endingSignal(child), fromTheProgram ? SIGINT : SIGTERM);
        EXPECT_EQ(readText(folder / "cleanups"), "ba");
    }
}

// ircapture-check's watch holds the first interrupt for the program, which prints its summary and
// then ends as interrupted; a second interrupt ends it at once, but a hang-up told twice (the shell
// and the kernel each tell a closed terminal) is one; once released, an interrupt ends it at once
// again. Each way the cleanups run and the signal ends the process.
TEST(Interrupt, TheFirstInterruptIsHeldWhileAsked)
{
    const struct {
        const char* name;
        bool release;       // releaseInterrupt before the first signal
        int first;          // the first signal
        int second;         // a second signal once the first is held (0: none); then the program ends itself
        int ends;           // the signal the process ends by
        const char* marks;  // what the child wrote before it ended: "h" held, "x" went on past the end
    } cases[] = {
        {"held, then ended by the program", false, SIGINT, 0, SIGINT, "hba"},
        {"held, then a second interrupt", false, SIGINT, SIGTERM, SIGTERM, "hba"},
        {"a hang-up told twice", false, SIGHUP, SIGHUP, SIGHUP, "hsba"},
        {"released first", true, SIGINT, 0, SIGINT, "ba"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path folder = makeScratchFolder("held");
        g_cleanupLog = (folder / "cleanups").string();
        const pid_t child = fork();
        if (child == 0) {
            defaultInterrupts();
            installEnding();
            addEndingCleanup([] { appendCleanup('a'); });
            addEndingCleanup([] { appendCleanup('b'); });
            holdFirstInterrupt();
            if (test.release) {
                releaseInterrupt();
            }
            kill(getpid(), test.first);
            if (heldInterrupt() == 128 + test.first) {
                appendCleanup('h');
            }
            if (test.second != 0) {
                kill(getpid(), test.second);
                appendCleanup('s');  // still running after the second
            }
            endAsInterrupted(heldInterrupt());
            appendCleanup('x');
            _exit(0);
        }
        EXPECT_EQ(endingSignal(child), test.ends);
        EXPECT_EQ(readText(folder / "cleanups"), test.marks);
    }
}

// A whole write (the check's --json document) is a step that the first interrupt waits for, but
// one more ends at once: a reader that never reads cannot keep the program from ending.
TEST(Interrupt, DuringAWholeWriteTheFirstWaitsAndTheNextEndsAtOnce)
{
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two interrupts" : "one interrupt");
        const fs::path folder = makeScratchFolder("interrupted-write");
        g_cleanupLog = (folder / "marks").string();
        const pid_t child = fork();
        if (child == 0) {
            defaultInterrupts();
            installEnding();
            enterWholeWrite();
            kill(getpid(), SIGINT);
            appendCleanup('w');  // still writing
            if (twice) {
                kill(getpid(), SIGTERM);
            }
            appendCleanup('x');
            leaveWholeWrite();
            _exit(0);
        }
        EXPECT_EQ(endingSignal(child), twice ? SIGTERM : SIGINT);
        EXPECT_EQ(readText(folder / "marks"), twice ? "w" : "wx");
    }
}

// A signal ignored when the program started (nohup, or a shell's background job) is the user's
// choice: the cleanup leaves it ignored, and the others still end the run.
TEST(Interrupt, ASignalIgnoredFromTheStartStaysIgnored)
{
    for (const int ignored : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(ignored);
        const pid_t child = fork();
        if (child == 0) {
            defaultInterrupts();
            signal(ignored, SIG_IGN);
            installEnding();
            raise(ignored);
            const int other = ignored == SIGTERM ? SIGINT : SIGTERM;
            raise(other);
            _exit(0);  // the other signal must have ended the child
        }
        EXPECT_EQ(endingSignal(child), ignored == SIGTERM ? SIGINT : SIGTERM);
    }
}

#endif

#if defined(_WIN32)
// ---- a console event that ends the process (Windows) ----

// Windows ends the process once the console's handler returns from the console being closed, the
// user logging off or the system shutting down. A thread stands in for the system: it calls the
// handler, as the system does on a thread of its own, and ends the process with 99 once it returns.
void systemSends(DWORD event)
{
    std::thread([event] {
        consoleEventHandler(event);
        platformExitNow(99);
    }).detach();
}

// Such an event during a step (the pair's save) is held until the step has ended, which ends the
// process with the interrupt's status, so that the system cannot cut the step short. In a child
// process each: the end is the process's.
TEST(Interrupt, AnEndingConsoleEventWaitsForTheStepInProgress)
{
    for (const DWORD event : {DWORD{CTRL_CLOSE_EVENT}, DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
        SCOPED_TRACE(event);
        EXPECT_EXIT(
            {
                installEnding();
                enterUncutStep();
                systemSends(event);
                // The step goes on meanwhile; its end ends the process.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                leaveUncutStep();
            },
            testing::ExitedWithCode(143), "");
    }
}

// A program that holds the interrupt for itself (ircapture-check's report, once its watch has
// begun) gets the same bounded time to end itself; then the handler ends the process, with the
// cleanups (the page's temporary file removed) and the event's status, before it returns and the
// system ends the process without them.
TEST(Interrupt, AnEndingConsoleEventEndsAProgramHoldingTheInterruptWithItsCleanups)
{
    EXPECT_EXIT(
        {
            installEnding();
            addEndingCleanup([] { platformExitNow(42); });
            holdFirstInterrupt();
            systemSends(CTRL_CLOSE_EVENT);
            std::this_thread::sleep_for(std::chrono::milliseconds(kEndingEventWaitMs * 4));
        },
        testing::ExitedWithCode(42), "");
}

// The hold is bounded well inside the few seconds the system allows: a step that never ends is
// left to the system.
TEST(Interrupt, AnEndingConsoleEventIsHeldForABoundedTime)
{
    EXPECT_EXIT(
        {
            installEnding();
            enterUncutStep();
            systemSends(CTRL_CLOSE_EVENT);
            std::this_thread::sleep_for(std::chrono::milliseconds(kEndingEventWaitMs * 4));
        },
        testing::ExitedWithCode(99), "");
}
#endif

}  // namespace
