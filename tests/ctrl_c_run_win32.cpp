// Ctrl+C in the middle of a run of the real ircapture.exe, on Windows or under Wine. Ctrl+C
// reaches only processes on a console, so CTest starts this under a pseudo-terminal (`script`):
// it starts ircapture.exe on its own console with the simulated SDK first on PATH, presses
// Ctrl+C during the pause (once the simulator has logged Start), and checks that the run ended with 130, left the
// earlier file as it was and no temporary file. Prints one line and gives 0 when all holds. Usage: ctrl_c_run
// IRCAPTURE.EXE SIMULATOR_FOLDER
// Given ircapture-check.exe instead, it makes the simulator hang in Start, which the check runs in a
// child process of its own, presses Ctrl+C once the child hangs, and checks that the check ended with
// 130, took the hanging child with it and gave the console back the code page it had.
// With --watch after them, it runs ircapture-check --watch 1h with its report in a file, presses Ctrl+C
// once the watch's first sample is under way (the frame taken asked for a third time), and checks that
// the check ended with 130 after printing the report for the time watched.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// This program's own answer to Ctrl+C: carry on. Not inherited, unlike ignoring it would be.
BOOL WINAPI carryOn(DWORD /*event*/)
{
    return TRUE;
}

std::string readAll(const std::string& path)
{
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[256];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
    }
    return text;
}

int fail(const char* what)
{
    std::printf("ctrl_c_run: FAILED: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "--watch")) {
        std::printf("usage: ctrl_c_run IRCAPTURE.EXE SIMULATOR_FOLDER [--watch]\n");
        return 2;
    }
    const bool watch = argc == 4;
    char temp[MAX_PATH];
    if (GetTempPathA(sizeof temp, temp) == 0) {
        return fail("no temporary folder");
    }
    const std::string work = std::string(temp) + "ircapture-ctrl-c-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(work.c_str(), nullptr);
    const std::string gray = work + "\\official_gray3.bin";
    if (std::FILE* file = std::fopen(gray.c_str(), "wb")) {
        std::fputs("earlier", file);
        std::fclose(file);
    }
    char path[32768];
    const DWORD length = GetEnvironmentVariableA("PATH", path, sizeof path);
    const std::string newPath = std::string(argv[2]) + ";" + (length < sizeof path ? path : "");
    SetEnvironmentVariableA("PATH", newPath.c_str());
    // The simulator's call log, outside the run's folder, tells when Start has been called.
    const std::string log = work + "-calls.log";
    DeleteFileA(log.c_str());
    SetEnvironmentVariableA("SIMCAM_LOG", log.c_str());
    SetConsoleCtrlHandler(carryOn, TRUE);
    const std::string program = argv[1];
    const bool check = program.find("ircapture-check") != std::string::npos;
    if (check && !watch) {
        SetEnvironmentVariableA("SIMCAM_FAULT", "start=hang");
    }

    // The console's own code page, which the check switches to UTF-8 while it runs and must give
    // back however it ends.
    const UINT codePage = 437;
    SetConsoleOutputCP(codePage);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string commandLine = "\"" + std::string(argv[1]) + "\"" + (watch ? " --watch 1h" : "");
    // The watch's report goes to a file beside the run's folder, which stays as it is.
    const std::string report = work + "-report.txt";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE reportFile = INVALID_HANDLE_VALUE;
    if (watch) {
        reportFile = CreateFileA(report.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = reportFile;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    if (CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, watch ? TRUE : FALSE, 0, nullptr, work.c_str(),
                       &startup, &process) == 0) {
        return fail("cannot start ircapture");
    }
    if (watch) {
        CloseHandle(reportFile);
    }
    // Once Start is logged, the run is in its 3-second pause, with its handler long installed (the
    // check's child hangs in Start, and says so). The watch's first sample asks the frame taken for
    // the third time.
    const char* const started = watch ? "MAG_GetOutputBMPdata channel=0" : check ? "hanging pid=" : "Start";
    const auto seen = [&log, watch, started] {
        const std::string said = readAll(log);
        std::size_t count = 0;
        for (std::size_t at = said.find(started); at != std::string::npos; at = said.find(started, at + 1)) {
            ++count;
        }
        return count >= (watch ? 3U : 1U);
    };
    for (int waited = 0; !seen(); waited += 20) {
        if (waited > 60000) {
            TerminateProcess(process.hProcess, 1);
            return fail("Start was never called");
        }
        Sleep(20);
    }
    Sleep(200);
    // Where the system honours the manifest's UTF-8 code page, the check has switched the console.
    const bool switched = GetConsoleOutputCP() == CP_UTF8;
    if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
        return fail("no console to press Ctrl+C on");
    }
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        return fail("ircapture did not end");
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    int result = 0;
    if (check && switched && GetConsoleOutputCP() != codePage) {
        result = fail("the console was left in UTF-8");
    }
    if (watch) {
        const std::string said = readAll(report);
        DeleteFileA(report.c_str());
        if (said.find("\nOK   watch: interrupted after ") == std::string::npos ||
            said.find("\nSKIP stop: the watch was interrupted") == std::string::npos ||
            said.find("\nverdict: ") == std::string::npos) {
            std::printf("%s", said.c_str());
            result = fail("the report for the time watched is not whole");
        }
    } else if (check) {
        const std::string said = readAll(log);
        const unsigned long id = std::stoul(said.substr(said.find("hanging pid=") + 12));
        HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
        if (child != nullptr && WaitForSingleObject(child, 5000) != WAIT_OBJECT_0) {
            result = fail("the check's child, hanging in Start, is still running");
        }
        if (child != nullptr) {
            CloseHandle(child);
        }
    }
    if (code != 130) {
        std::printf("ctrl_c_run: exit status %lu\n", static_cast<unsigned long>(code));
        result = fail("the run did not end with 130");
    }
    if (readAll(gray) != "earlier") {
        result = fail("the earlier file changed");
    }
    WIN32_FIND_DATAA found{};
    const std::string pattern = work + "\\*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    int entries = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..") {
                ++entries;
                DeleteFileA((work + "\\" + name).c_str());
            }
        } while (FindNextFileA(search, &found) != 0);
        FindClose(search);
    }
    RemoveDirectoryA(work.c_str());
    DeleteFileA(log.c_str());
    if (entries != 1) {
        result = fail("files other than the earlier one are in the folder");
    }
    if (result == 0 && watch) {
        std::printf("ctrl_c_run: passed: status 130 after the report for the time watched\n");
    } else if (result == 0 && check) {
        std::printf("ctrl_c_run: passed: status 130, the hanging child ended with the check, %s\n",
                    switched ? "the console's code page given back" : "the console never switched to UTF-8");
    } else if (result == 0) {
        std::printf("ctrl_c_run: passed: status 130, earlier file intact, nothing left behind\n");
    }
    return result;
}
