#include "check/output/compare.h"

#include "check/output/document.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Frames a second vary by a few percent from run to run; times by the scheduling of a busy machine;
// a frame's values with the scene. Two figures are the same when they differ by no more than
// `absolute`, or `relative` of the larger, and a grain of either side's count.
struct Tolerance {
    double absolute = 0;
    double relative = 0;
};

Tolerance toleranceOf(Likeness likeness)
{
    switch (likeness) {
    case Likeness::Rate:
        return {0, 0.05};
    case Likeness::Time:
        return {0.5, 0.2};
    case Likeness::Value:
        return {32, 0};
    case Likeness::Exact:
    case Likeness::Ending:
        break;
    }
    return {};
}

bool sameFigures(const Figure& there, const Figure& here, Likeness likeness)
{
    if (there.count == 0 || there.count != here.count || likeness == Likeness::Exact) {
        return there.text == here.text;
    }
    const Tolerance tolerance = toleranceOf(likeness);
    for (int i = 0; i < there.count; ++i) {
        const double larger = std::max(std::fabs(there.value[i]), std::fabs(here.value[i]));
        const double allowed =
            std::max(tolerance.absolute, tolerance.relative * larger) + std::max(there.grain, here.grain);
        if (std::fabs(there.value[i] - here.value[i]) > allowed) {
            return false;
        }
    }
    return true;
}

// Each figure of a judgement, in order, with the check it is in.
struct Placed {
    const Judged* check;
    const Figure* figure;
};

std::vector<Placed> placed(const Judgement& judgement)
{
    std::vector<Placed> all;
    for (const Judged& check : judgement.checks) {
        for (const Figure& figure : check.figures) {
            all.push_back({&check, &figure});
        }
    }
    return all;
}

const Placed* find(const std::vector<Placed>& all, const std::string& name)
{
    for (const Placed& one : all) {
        if (one.figure->name == name) {
            return &one;
        }
    }
    return nullptr;
}

// The figures' names in this run's order, with those only the other report has after the one
// they follow there.
std::vector<std::string> rowNames(const std::vector<Placed>& there, const std::vector<Placed>& here)
{
    std::vector<std::string> names;
    names.reserve(here.size() + there.size());
    for (const Placed& one : here) {
        names.push_back(one.figure->name);
    }
    auto after = names.begin();
    for (const Placed& one : there) {
        const auto found = std::find(names.begin(), names.end(), one.figure->name);
        after = found != names.end() ? found + 1 : names.insert(after, one.figure->name) + 1;
    }
    return names;
}

// What a report says where it lacks a figure: what its check with that subject says instead where
// that check read nothing (a SKIP for a failure before it, say), else that the report lacks it.
std::string lackingText(const Judgement& side, const Judged& check)
{
    const Judged* own = findCheck(side.checks, check.subject);
    if (own != nullptr && own->figures.empty() && own->level != Level::Ok) {
        return std::string(levelName(own->level)) + ": " + own->text;
    }
    if (own != nullptr) {
        return kNotInThatReport;
    }
    // A check the run never reached: left undone by the failure, or by the user.
    if (side.interrupted) {
        return "the check was interrupted";
    }
    const std::string& reason = side.failure.reason;
    return side.failure.kind != "none" && !reason.empty() && reason != kNotInThatReport ? "SKIP: " + reason
                                                                                        : kNotInThatReport;
}

constexpr const char* kChannelGroup = "channel ";

std::string channelGroup(int channel)
{
    return kChannelGroup + std::to_string(channel);
}

std::string failureText(const Judgement& side)
{
    const JudgedFailure& failure = side.failure;
    if (failure.kind == "none" || failure.kind == kNotInThatReport) {
        return failure.kind;
    }
    return failure.kind + " in " + failure.step;
}

}  // namespace

Comparison compareReports(const OtherReport& other, const Judgement& here)
{
    const Judgement& there = other.judgement;
    Comparison comparison;
    comparison.file = other.path;
    comparison.there.program = there.program;
    comparison.there.system = there.system;
    comparison.there.madeAt = there.madeAt;
    const std::vector<Placed> thereFigures = placed(there);
    const std::vector<Placed> hereFigures = placed(here);
    std::string group;
    bool detailsApply = false;  // the group's head is the same on both sides and has details
    for (const std::string& name : rowNames(thereFigures, hereFigures)) {
        const Placed* a = find(thereFigures, name);
        const Placed* b = find(hereFigures, name);
        const Placed* found = b != nullptr ? b : a;  // this run's own, where it has it
        if (found == nullptr) {
            continue;
        }
        const Placed& own = *found;
        const Figure& shape = *own.figure;
        // A watch on one side only is how the check was run, no difference of the machines.
        if (own.check->subject.rfind("watch", 0) == 0 && !(there.watched && here.watched)) {
            continue;
        }
        if (shape.detail && !detailsApply) {
            continue;
        }
        if (!shape.detail) {
            group = shape.group.empty() ? shape.name : shape.group;
        }
        ComparedRow row{group, name, a != nullptr ? a->figure->text : lackingText(there, *own.check),
                        b != nullptr ? b->figure->text : lackingText(here, *own.check)};
        const bool same = a != nullptr && b != nullptr && sameFigures(*a->figure, *b->figure, shape.likeness);
        const bool ended = shape.likeness == Likeness::Ending || (a == nullptr && there.interrupted) ||
                           (b == nullptr && here.interrupted);
        row.is = same ? RowIs::Same : ended ? RowIs::Ended : RowIs::Differs;
        if (!shape.detail) {
            detailsApply = (same || shape.likeness == Likeness::Ending) && a != nullptr && b != nullptr &&
                           a->figure->opens && b->figure->opens;
        }
        comparison.rows.push_back(row);
    }
    const auto addRow = [&comparison](const std::string& name, const std::string& a, const std::string& b, RowIs is) {
        comparison.rows.push_back({name, name, a, b, is});
    };
    const bool ended = there.interrupted || here.interrupted;
    const std::string thereFailure = failureText(there);
    const std::string hereFailure = failureText(here);
    addRow("failure", thereFailure, hereFailure,
           thereFailure == hereFailure ? RowIs::Same
           : ended                     ? RowIs::Ended
                                       : RowIs::Differs);
    // Verdicts are the same when ircapture would do the same (the outcome, the frame and the exit
    // status): their reasons' words may name each machine's own paths.
    const Verdict& v = there.verdict;
    const Verdict& w = here.verdict;
    const bool sameVerdict = v.outcome == w.outcome && v.channel == w.channel && v.width == w.width &&
                             v.height == w.height && there.exitStatus == here.exitStatus;
    addRow("verdict", v.text, w.text, sameVerdict ? RowIs::Same : ended ? RowIs::Ended : RowIs::Differs);
    return comparison;
}

std::string sameGroups(const Comparison& comparison)
{
    // Each group once, in order, and whether anything in it differs.
    std::vector<std::pair<std::string, bool>> groups;
    for (const ComparedRow& row : comparison.rows) {
        if (groups.empty() || groups.back().first != row.group) {
            groups.emplace_back(row.group, false);
        }
        groups.back().second = groups.back().second || row.is != RowIs::Same;
    }
    std::string same;
    const auto name = [&same](const std::string& group) { same += (same.empty() ? "" : ", ") + group; };
    int first = -1;  // a run of neighbouring channels in which nothing differs, named as one
    int last = -1;
    const auto endRun = [&] {
        if (first >= 0) {
            name(first == last ? channelGroup(first)
                               : "channels " + std::to_string(first) + ".." + std::to_string(last));
        }
        first = -1;
    };
    for (const auto& [group, differs] : groups) {
        const bool channel = group.rfind(kChannelGroup, 0) == 0;
        const int number =
            channel ? static_cast<int>(std::strtol(group.c_str() + std::strlen(kChannelGroup), nullptr, 10)) : -1;
        if (differs || !channel || number != last + 1) {
            endRun();
        }
        if (differs) {
            continue;
        }
        if (!channel) {
            name(group);
        } else {
            first = first < 0 ? number : first;
            last = number;
        }
    }
    endRun();
    return same;
}

std::string comparedMadeText(const Comparison& comparison)
{
    // What the other report does not say is left out (Linux does not name its system).
    const Judgement& there = comparison.there;
    const auto known = [](const std::string& text) { return !text.empty() && text != kNotInThatReport; };
    std::string text = known(there.madeAt) ? "made " + there.madeAt : "made at a time it does not say";
    text += known(there.program) ? " by " + there.program : "";
    return text + (known(there.system) ? " on " + there.system : "");
}

std::string sameText(const Comparison& comparison)
{
    const std::string same = sameGroups(comparison);
    return "same: " + (same.empty() ? std::string("nothing") : same);
}
