// The checks of what is found before the SDK runs: the program and system, the SDK folder, each
// library loaded and what its file says of itself, copies in the current folder, the entry points.
#include "check/judge/checks.h"
#include "check/judge/explain.h"
#include "sdk/library_file.h"

#include <ctime>

namespace {

// "2026-12-12 21:53:04 UTC"-style link time as the document gives it: "2026-12-12T21:53:04Z".
std::string linkedText(unsigned long seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    // A link time of zero counts as not told, as does a time that gmtime or strftime cannot
    // convert; both give "not told".
    const std::tm* utc = seconds == 0 ? nullptr : std::gmtime(&time);
    char text[32];
    if (utc == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc) == 0) {
        return "not told";
    }
    return text;
}

}  // namespace

void checkVersion(Judge& j, const std::string& subject)
{
    const std::string& system = j.judgement.system;
    // An empty system text makes this a SKIP, not a FAIL, while the figure still records "not
    // told".
    Judged check = system.empty()
                       ? line(subject, Level::Skip, programText() + "; the system's version is told on Windows only")
                       : line(subject, Level::Ok, programText() + " on " + system);
    check.figures = {said("system", system.empty() ? "not told" : system), said("program", programText())};
    judged(j, check);
}

void checkFolder(Judge& j, const std::string& subject)
{
    Judged check = findSdkFolder(j.folders);
    check.subject = subject;
    judged(j, check);
}

void checkLoad(Judge& j, const std::string& subject, int library)
{
    const LoadRecord& load = j.record.loads[library];
    const std::string name = kLibraries[library];
    // This waits for this library's load answer; if it never comes, lost decides between the FAIL
    // and a SKIP.
    if (!arrived(j, load.answered)) {
        lost(j, subject);
        return;
    }
    Judged check;
    if (!load.loaded) {
        check = findLoadFailure(kLibraries[library], load, j.folders);
        check.subject = subject;
        // The figure keeps the loader's own text, so a comparison sees the reason as well as the
        // failure.
        check.figures = {said(name, "not loaded: " + load.text)};
    } else {
        check = line(subject, Level::Ok,
                     load.path.empty() ? "loaded (the system does not say from where)" : "loaded from " + load.path);
        // The path is cut at the last slash or backslash to suit either system:
        // "C:\SDK\ThermalSDK.dll" gives "C:\SDK", and a path with no separator is kept whole.
        const std::size_t slash = load.path.find_last_of("/\\");
        const std::string folder = load.path.empty()            ? "not told by the system"
                                   : slash == std::string::npos ? load.path
                                                                : load.path.substr(0, slash);
        // The library figure heads a group and opens details; the folder figure is a detail,
        // compared only where both reports loaded the library.
        check.figures = {said(name, "loaded", true), said(name + " folder", folder, false, true)};
    }
    judged(j, check);
}

// What a loaded library's file says of itself: its version resource, size, link time and machine,
// read once here for the line and the figures alike.
void checkLibraryFile(Judge& j, const std::string& subject, int library)
{
    const std::string& path = j.record.loads[library].path;
    const std::string name = kLibraries[library];
    // An empty path gives default details with opened false, so every figure below reads "not
    // told".
    const LibraryDetails details = path.empty() ? LibraryDetails{} : readLibraryDetails(path.c_str());
    Judged check;
    // The platform test comes first: outside Windows the line is a SKIP even when the path is
    // known, though the figures still use whatever details were read.
    if (platformLibraryFormat() != PlatformFileFormat::Pe) {
        check = line(subject, Level::Skip, "a library's version resource is told on Windows only");
    } else if (path.empty()) {
        check = line(subject, Level::Skip, "the system does not say which file was loaded");
    } else {
        check = line(subject, Level::Ok, describeLibraryDetails(details));
    }
    std::string version = "not told";
    std::string bytes = "not told";
    std::string kind = "not told";
    if (details.opened) {
        if (details.versioned) {
            const unsigned* v = details.version.fileVersion;
            // The file version's four fields are joined with dots, for example 1.2.3.4.
            version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                      std::to_string(v[3]);
        }
        bytes = std::to_string(details.size) + " bytes";
        char text[128];
        // The file's kind is read again here for the machine figure.
        describeLibraryKind(readLibraryFileKind(path.c_str()), text, sizeof text);
        kind = text;
    }
    check.figures = {said(name + " version", version, false, true), said(name + " size", bytes, false, true),
                     said(name + " linked", details.opened ? linkedText(details.linkTime) : "not told", false, true),
                     said(name + " machine", kind, false, true)};
    judged(j, check);
}

void checkHere(Judge& j, const std::string& subject)
{
    Judged found;
    // A line is made only when the current folder holds copies that call for a warning; otherwise
    // this check adds no line at all.
    if (findCopiesHere(j.folders, found)) {
        found.subject = subject;
        judged(j, found);
    }
}

void checkExport(Judge& j, const std::string& subject, int index)
{
    const SdkExport& entry = kSdkExports[index];
    // This waits for the export's answer as checkLoad does, and hands the case where it never
    // comes to lost.
    if (!arrived(j, j.record.exportAnswered[index])) {
        lost(j, subject);
        return;
    }
    const bool found = j.record.exportFound[index];
    Judged check =
        found ? line(subject, Level::Ok, std::string("in ") + entry.library)
              : line(subject, Level::Fail, std::string("missing from ") + entry.library,
                     "this is not the SDK version ircapture is made for, or a damaged copy: install the SDK again");
    check.figures = {said(subject, found ? "found" : "missing")};
    // Each entry point is grouped under "exports", so a comparison sums them all up together
    // instead of as one group each.
    check.figures[0].group = "exports";
    judged(j, check);
}
