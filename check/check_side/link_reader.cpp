/*
 * Checks each line the child sends against the run's token, the step the child last announced and
 * the answers already in the record, and only then takes it in. readLinkLine parses the line as
 * JSON and sorts it as a crash report, a step, a piece of pixels or an answer. For an answer,
 * answerExpected decides whether it may come now and takeAnswer puts its value in. Both work on a
 * copy of the record, so an answer that fails half way leaves the real record as it was. The
 * watch's state named by the LinkReader is begun once, on the Sample step or the first sample, and
 * then receives each sample.
 */
#include "link_reader.h"

#include "check/check_side/watch.h"
#include "check/shared/record_json.h"
#include "check/shared/watch_sample.h"
#include "platform/files.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

using nlohmann::json;

// A channel the probe is done with: its gray answer and, for a frame in range, its RGB24 answer.
bool channelDone(const ChannelRecord& channel)
{
    // A frame out of range is never asked for RGB24, so its gray answer alone finishes the
    // channel.
    return channel.grayAnswered && (!frameInRange(channel.gray) || channel.rgb24Answered);
}

bool exportLibraryLoaded(const CheckRecord& record, int index)
{
    // Looks up the export's library by name among kLibraries; an export whose library is not
    // listed counts as not loaded, so its answer is never expected.
    for (int i = 0; i < kLibraryCount; ++i) {
        if (std::strcmp(kSdkExports[index].library, kLibraries[i]) == 0) {
            return record.loads[i].loaded;
        }
    }
    return false;
}

// Takes the first call's time when it is told and not known yet.
bool takeFirstCall(CheckRecord& r, const json& value)
{
    const auto found = value.find("firstCallMs");
    // A missing firstCallMs fails the answer; a null one passes and leaves the record's first call
    // as it was.
    if (found == value.end() || found->is_null()) {
        return found != value.end();
    }
    std::uint64_t ms = 0;
    // A time that differs from one already taken fails, so the Delegate and Late answers cannot
    // give two first calls.
    if (!readNumber(value, "firstCallMs", ms) || (r.firstCalled && ms != r.firstCallMs)) {
        return false;
    }
    r.firstCalled = true;
    r.firstCallMs = ms;
    return true;
}

// Whether answer `answer` with its index may come now: in the step the child last announced, after
// every answer it follows, and not before.
bool answerExpected(const CheckRecord& r, int answer, int index, const LinkReader& at)
{
    // True once the last library's Load step was announced and answered; since loads are answered
    // in order, every library has then answered, and exports, Bound and an early Done depend on
    // it.
    const bool loaded =
        at.step == ProbeStep::Load && at.index == kLibraryCount - 1 && r.loads[kLibraryCount - 1].answered;
    const bool none = index == 0;
    switch (answer) {
    case kAnswerLoad:
        // Loads come one library at a time, each in the step announced for it and only after the
        // library before it.
        return index < kLibraryCount && at.step == ProbeStep::Load && at.index == index && !r.loads[index].answered &&
               (index == 0 || r.loads[index - 1].answered);
    case kAnswerExport:
        // Exports may come in any order, but only before Bound's answer and only for a library
        // that loaded.
        return index < kExportCount && loaded && !r.boundAnswered && !r.exportAnswered[index] &&
               exportLibraryLoaded(r, index);
    case kAnswerBound:
        return none && loaded && !r.boundAnswered;
    case kAnswerStart:
        return none && at.step == ProbeStep::Start && r.bound && !r.startAnswered;
    case kAnswerDelegate:
        return none && at.step == ProbeStep::Pause && r.startAnswered && !r.delegateAnswered;
    case kAnswerGray:
        // Gray answers walk the channels in order: a channel's answer needs the one before it
        // done.
        return index < kChannelCount && at.step == ProbeStep::Gray && at.index == index && r.delegateAnswered &&
               !r.channels[index].grayAnswered && (index == 0 || channelDone(r.channels[index - 1]));
    case kAnswerRgb24:
        return index < kChannelCount && at.step == ProbeStep::Rgb24 && at.index == index &&
               r.channels[index].grayAnswered && frameInRange(r.channels[index].gray) &&
               !r.channels[index].rgb24Answered;
    case kAnswerAgain:
        // Again's step is not checked here; takeAnswer checks where it came, since that depends on
        // whether it was asked in a step of its own.
        return none && channelDone(r.channels[kLastChannel]) && !r.againAnswered;
    case kAnswerLate:
        return none && at.step == ProbeStep::Late && lateWanted(r) && !r.lateAnswered;
    case kAnswerSample:
        return none && at.step == ProbeStep::SampleGray && at.watch != nullptr && watchAsked(r) && !r.watchAnswered;
    case kAnswerWatch:
        return none && (at.step == ProbeStep::Sample || at.step == ProbeStep::SampleGray) && watchAsked(r) &&
               !r.watchAnswered;
    case kAnswerStop:
        return none && at.step == ProbeStep::Watch && r.againAnswered && (!watchAsked(r) || r.watchAnswered) &&
               (!lateWanted(r) || r.lateAnswered) && !r.stopAnswered;
    case kAnswerDone:
        // Done ends a run after Stop's answer, or straight after Bound said the SDK could not be
        // bound.
        return none && ((at.step == ProbeStep::Watch && r.stopAnswered) || (loaded && r.boundAnswered && !r.bound));
    default:
        return false;
    }
}

// The watch's state begins with its first second, on the frame taken.
void beginWatchOnce(const LinkReader& at, const CheckRecord& r)
{
    // A requestedSeconds of 0 marks a watch not yet begun; this is called from both the Sample
    // step and each sample, so it begins once.
    if (at.watch != nullptr && at.watch->requestedSeconds == 0 && watchAsked(r)) {
        beginWatch(*at.watch, r);
    }
}

// Puts the answer's `value` into `r`, if it is that answer's to the letter.
bool takeAnswer(CheckRecord& r, int answer, int index, const json& value, const LinkReader& at)
{
    switch (answer) {
    case kAnswerLoad:
        r.loads[index].answered = fromJson(value, r.loads[index]);
        return r.loads[index].answered;
    case kAnswerExport:
        // Anything but a boolean leaves the export unanswered, and the line is then refused.
        r.exportAnswered[index] = value.is_boolean();
        r.exportFound[index] = value.is_boolean() && value.get<bool>();
        return r.exportAnswered[index];
    case kAnswerBound:
        r.boundAnswered = value.is_boolean();
        r.bound = value.is_boolean() && value.get<bool>();
        return r.boundAnswered;
    case kAnswerStart:
        r.startAnswered = takeAnswerFields(value, answer, 0, r);
        return r.startAnswered;
    case kAnswerDelegate:
        // The pause lasts its length at least: the rate is made of it.
        r.delegateAnswered =
            takeAnswerFields(value, answer, 1, r) && r.delegateMs >= kStartWaitMs && takeFirstCall(r, value);
        return r.delegateAnswered;
    case kAnswerGray:
    case kAnswerRgb24: {
        ChannelRecord read;
        // The line's own rgb24Answered says which answer it carries and must match the word; only
        // that answer's fields are copied, so an RGB24 answer keeps the channel's gray ones.
        if (!fromJson(value, read) || read.rgb24Answered != (answer == kAnswerRgb24)) {
            return false;
        }
        ChannelRecord& channel = r.channels[index];
        if (answer == kAnswerGray) {
            channel.gray = read.gray;
            channel.pointer = read.pointer;
            channel.valueLow = read.valueLow;
            channel.valueHigh = read.valueHigh;
            channel.grayAnswered = true;
        } else {
            channel.rgb24NoMemory = read.rgb24NoMemory;
            channel.rgb24Status = read.rgb24Status;
            channel.rgb24Past = read.rgb24Past;
            channel.widthAfter = read.widthAfter;
            channel.heightAfter = read.heightAfter;
            channel.rgb24Answered = true;
        }
        return true;
    }
    case kAnswerAgain: {
        if (!takeAnswerFields(value, answer, 0, r)) {
            return false;
        }
        // Asked again in a step of its own, on the frame taken; else after the last channel.
        const RunDecision decision = decideRun(runAnswersOf(r));
        r.againAnswered = r.againAsked
                              ? frameTaken(decision) && at.step == ProbeStep::Again && at.index == decision.channel
                              : (at.step == ProbeStep::Gray || at.step == ProbeStep::Rgb24) && at.index == kLastChannel;
        return r.againAnswered;
    }
    case kAnswerLate:
        // The look begins where the pause ended, a frame is on a channel of the contract, and the look
        // ends with its frame or after it; without one, when its time says.
        r.lateAnswered = takeAnswerFields(value, answer, 1, r) &&
                         (r.lateChannel == -1 || r.lateChannel >= kFirstChannel) && r.lateMs >= r.delegateMs &&
                         (r.lateChannel == -1 ? r.lateEndMs == r.lateMs : r.lateEndMs >= r.lateMs) &&
                         takeFirstCall(r, value);
        return r.lateAnswered;
    case kAnswerSample: {
        // In order: each sample begins where the one before it ended, or later.
        WatchSample sample;
        // For example, with watchedMs 3000 a sample at startMs 3000 of 1000 ms moves watchedMs to
        // 4000, and a next one starting at 3500 is refused.
        if (!sampleFromLink(value, sample) || sample.startMs < r.watchedMs) {
            return false;
        }
        r.watchedMs = sample.startMs + sample.ms;
        beginWatchOnce(at, r);
        // at.watch is not null here: answerExpected refuses a sample without it.
        addWatchSample(*at.watch, sample);
        return true;
    }
    case kAnswerWatch: {
        // The watch ends where its last sample did, or later.
        const std::uint64_t sampled = r.watchedMs;
        r.watchAnswered = takeAnswerFields(value, answer, 0, r) && r.watchedMs >= sampled;
        r.watchedMs = r.watchAnswered ? r.watchedMs : sampled;
        return r.watchAnswered;
    }
    case kAnswerStop:
        r.stopAnswered = takeAnswerFields(value, answer, 0, r);
        return r.stopAnswered;
    default:
        break;
    }
    // Answers without a case of their own, Done among them, carry only a null value.
    return value.is_null();
}

// `object[key]` as a string, or null where it is not one.
const std::string* stringOf(const json& object, const char* key)
{
    const auto found = object.find(key);
    // The pointer points into `object` and is valid only while that document lives.
    return found == object.end() || !found->is_string() ? nullptr : &found->get_ref<const std::string&>();
}

// Takes a piece of the frame's pixels into `r`, when it is the next of the frame's, asked for, in
// its place and within the frame's size.
bool takePixels(CheckRecord& r, bool rgb24, int index, const json& hex, const LinkReader& at)
{
    // Pixels are taken for one channel only: the first accepted piece fixes r.pixels.channel, and
    // every later piece must name it and come in the matching step.
    if (!at.pixels || index < kFirstChannel || index > kLastChannel || at.index != index ||
        at.step != (rgb24 ? ProbeStep::Rgb24 : ProbeStep::Gray) ||
        (r.pixels.channel != -1 && r.pixels.channel != index)) {
        return false;
    }
    const ChannelRecord& channel = r.channels[index - kFirstChannel];
    // Gray pieces come between the gray answer and the RGB24 answer, and RGB24 pieces only after
    // the RGB24 answer and once the gray pixels are whole.
    if (!channel.grayAnswered || !frameInRange(channel.gray) || channel.rgb24Answered != rgb24 ||
        (rgb24 && !grayPixelsWhole(r))) {
        return false;
    }
    std::string piece;
    // The hex text's length is checked before it is decoded, so a piece is at most
    // kPixelPieceBytes bytes; an empty piece is refused.
    if (!hex.is_string() || hex.get_ref<const std::string&>().size() > 2 * kPixelPieceBytes ||
        !bytesOfHex(hex, piece) || piece.empty()) {
        return false;
    }
    // For example, a 160 by 120 frame takes 19200 gray bytes or 57600 RGB24 bytes; the subtraction
    // below cannot wrap, since bytes never grows past whole.
    const std::size_t whole = static_cast<std::size_t>(channel.gray.width) *
                              static_cast<std::size_t>(channel.gray.height) * (rgb24 ? 3U : 1U);
    std::string& bytes = rgb24 ? r.pixels.rgb24 : r.pixels.gray;
    if (piece.size() > whole - bytes.size()) {
        return false;
    }
    r.pixels.channel = index;
    bytes += piece;
    return true;
}

}  // namespace

std::string makeLinkToken()
{
    // Half of kLinkTokenSize random bytes give kLinkTokenSize hexadecimal digits.
    unsigned char bytes[kLinkTokenSize / 2];
    platformRandomBytes(bytes, sizeof bytes);
    return hexOf(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

LinkLine readLinkLine(const std::string& text, LinkReader& reader, CheckRecord& record)
{
    // Parsing without exceptions: text that is not JSON gives a discarded value, which is no
    // object and so reads as Other.
    const json line = json::parse(text, nullptr, false);
    const std::string* token = line.is_object() ? stringOf(line, "token") : nullptr;
    // Every line the reader takes has the token and at least two more keys; an empty token in the
    // reader refuses every line.
    if (token == nullptr || reader.token.empty() || *token != reader.token || line.size() < 3) {
        return LinkLine::Other;
    }
    const std::string* crash = stringOf(line, "crash");
    const std::string* thread = stringOf(line, "thread");
    const bool otherThread = thread != nullptr && *thread == "other";
    unsigned long code = 0;
    // A crash line has exactly the token, crash and code, plus thread when it names another
    // thread; the code must fit 32 bits.
    if (crash != nullptr && line.size() == (otherThread ? 4U : 3U) && (*crash == "signal" || *crash == "exception") &&
        readNumber(line, "code", code, 0xFFFFFFFFUL)) {
        reader.crashTold = true;
        reader.crash.kind = *crash == "signal" ? PlatformEndKind::Signal : PlatformEndKind::Exception;
        reader.crash.code = code;
        reader.crash.otherThread = otherThread;
        return LinkLine::Crash;
    }
    unsigned number = 0;
    // Every line that is not a crash must carry an index of at most 1000.
    if (!readNumber(line, "index", number, 1000U)) {
        return LinkLine::Other;
    }
    const auto index = static_cast<int>(number);
    const std::string* step = stringOf(line, "step");
    // A step line has exactly three keys and an index up to kLastChannel; its name is matched
    // against each ProbeStep from the first to Watch.
    if (step != nullptr && line.size() == 3 && index <= kLastChannel) {
        for (int s = 0; s <= static_cast<int>(ProbeStep::Watch); ++s) {
            if (*step == probeStepName(static_cast<ProbeStep>(s))) {
                reader.step = static_cast<ProbeStep>(s);
                reader.index = index;
                if (reader.step == ProbeStep::Sample) {
                    beginWatchOnce(reader, record);
                }
                return LinkLine::Step;
            }
        }
        return LinkLine::Other;
    }
    const std::string* pixels = stringOf(line, "pixels");
    const auto hex = line.find("hex");
    if (pixels != nullptr && hex != line.end() && line.size() == 4) {
        const bool rgb24 = *pixels == pixelsWord(true);
        return (rgb24 || *pixels == pixelsWord(false)) && takePixels(record, rgb24, index, *hex, reader)
                   ? LinkLine::Pixels
                   : LinkLine::Other;
    }
    const std::string* word = stringOf(line, "answer");
    const auto value = line.find("value");
    if (word == nullptr || value == line.end() || line.size() != 4) {
        return LinkLine::Other;
    }
    for (int answer = 0; answer < kAnswerWordCount; ++answer) {
        if (*word != kAnswerWords[answer]) {
            continue;
        }
        // The answer is checked and taken on a copy, which replaces the record only when both
        // succeed.
        CheckRecord read = record;
        if (!answerExpected(read, answer, index, reader) || !takeAnswer(read, answer, index, *value, reader)) {
            return LinkLine::Other;
        }
        // Done returns before the copy is kept: its value is only checked to be null, so nothing
        // in the record changes.
        if (answer == kAnswerDone) {
            return LinkLine::Done;
        }
        record = read;
        return LinkLine::Answer;
    }
    return LinkLine::Other;
}
