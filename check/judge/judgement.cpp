/*
 * Small lookups over a judgement's checks, used to print it: a level's name, counts per level, and
 * the first check, subject or figure that matches. Each search is a linear scan in the checks'
 * order that returns the first match as a pointer into the vector, so the pointer holds only while
 * the vector is left unchanged.
 */
#include "check/judge/judgement.h"

const char* levelName(Level level)
{
    for (const LevelWords& words : kLevelWords) {
        if (words.level == level) {
            return words.name;
        }
    }
    // A level that is not in kLevelWords gets an empty name.
    return "";
}

unsigned countLevel(const std::vector<Judged>& checks, Level level)
{
    unsigned count = 0;
    for (const Judged& check : checks) {
        count += check.level == level ? 1U : 0U;
    }
    return count;
}

const Judged* firstFail(const std::vector<Judged>& checks)
{
    for (const Judged& check : checks) {
        if (check.level == Level::Fail) {
            return &check;
        }
    }
    return nullptr;
}

const Judged* findCheck(const std::vector<Judged>& checks, const std::string& subject)
{
    for (const Judged& check : checks) {
        if (check.subject == subject) {
            return &check;
        }
    }
    return nullptr;
}

const Figure* findFigure(const std::vector<Judged>& checks, const std::string& name)
{
    for (const Judged& check : checks) {
        for (const Figure& figure : check.figures) {
            if (figure.name == name) {
                return &figure;
            }
        }
    }
    return nullptr;
}

std::string totalText(const std::vector<Judged>& checks)
{
    std::string total = "total:";
    for (const LevelWords& words : kLevelWords) {
        // The Ok entry takes a space and the others a comma; since kLevelWords begins with Ok,
        // this gives "total: 12 OK, 1 WARN, 0 FAIL, 2 SKIP".
        total += std::string(words.level == Level::Ok ? " " : ", ") + std::to_string(countLevel(checks, words.level)) +
                 " " + words.name;
    }
    return total;
}
