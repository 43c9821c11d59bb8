// ircapture-check's command line: what it is asked to do, and with which options. Options come in
// any order; one it does not take, one given twice or a value missing runs nothing (CheckAction::Usage).
#pragma once

#include <cstdio>
#include <string>

enum class CheckAction { Run, Child, Help, Version, Usage };

struct CheckOptions {
    CheckAction action = CheckAction::Run;
    bool json = false;          // --json: one JSON document on standard output in place of the lines
    std::string htmlPath;       // --html FILE: the page (check/output/page.h) written to FILE as well
    unsigned watchSeconds = 0;  // --watch DURATION: the SDK watched this long before Stop (0: not)
    std::string comparePath;    // --compare REPORT.json: a check's document to compare with
    bool childPixels = false;   // the child's --pixels: it sends the frame's pixels after their answers
    std::string problem;        // for Usage: the line that says what is wrong with the command line
};

CheckOptions parseCheckOptions(int argc, const char* const* argv);

// The short usage that --help prints, and a refused command line after its problem.
void printCheckUsage(std::FILE* out);
