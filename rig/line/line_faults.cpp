/*
 * Turns one reply into what goes on the wire: pieces of bytes with their waits, and a phrase for
 * each fault that acted. apply() stores fault commands as settings, for the whole line or aimed at
 * one command, and plan() takes a Draft through the fault steps, which count down the one-shot
 * settings as they act. The order of the steps matters: split() makes the pieces that delay() then
 * puts its wait on. idle() and active() read the same settings without changing them. The random
 * steps share one generator, so a draw in one shifts what the later ones get.
 */
#include "line/line_faults.h"

#include "core/escape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using std::chrono::microseconds;

// The steps edit `reply` in place until split() copies it into the plan's pieces; an edit made
// after that would not reach the wire.
struct LineFaults::Draft {
    std::string reply;
    std::string garbage; // leads the first piece
    ReplyPlan plan;
    std::string on; // " on RTV1" while an aimed fault acts, else ""

    // Relies on `on` being set already: pick() does it while the step's argument is evaluated,
    // before the step's body runs.
    void act(const std::string &phrase) { plan.acted.push_back(phrase + on); }
};

namespace {

// Keeps `now + span` far inside the clock's range, whatever a tester types.
const std::int64_t longestSpanMicros = 100LL * 365 * 24 * 3600 * 1000000;

std::int64_t microsOf(double milliseconds)
{
    const double longest = static_cast<double>(longestSpanMicros);
    // Clamped before rounding, so that llround never gets a value it cannot hold, even for
    // infinity. A NaN fails the comparison and gives 0, as a negative time does.
    return milliseconds > 0.0 ? std::llround(std::min(milliseconds * 1000.0, longest)) : 0;
}

long atLeastZero(long count)
{
    return std::max(count, 0L);
}

WireTime endAfter(WireTime now, std::int64_t micros)
{
    // The clock's minimum stands for "not running", as no `now` is before it. A span of zero
    // therefore ends a stall or unplug that is still running.
    return micros > 0 ? now + microseconds(std::min(micros, longestSpanMicros)) : WireTime::min();
}

// One decimal, without a trailing ".0": "52.3", "50".
std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string out(text);
    // "50.0" loses its last two characters and becomes "50"; "52.3" stays as it is.
    if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) {
        out.resize(out.size() - 2);
    }
    return out;
}

std::string milliseconds(std::int64_t micros)
{
    return decimal(static_cast<double>(micros) / 1000.0) + " ms";
}

// Rounded up to tenths, so a running fault never shows "0 s".
std::string secondsLeft(WireTime end, WireTime now)
{
    const auto left = std::chrono::duration_cast<microseconds>(end - now).count();
    // One microsecond left gives 100000 / 100000 = 1 tenth, shown as "0.1 s left"; 2340000 give 24
    // tenths, "2.4 s left". The rounding up holds for an end later than `now`, which
    // runningSpans() has checked.
    const auto tenths = (left + 99999) / 100000;
    return decimal(static_cast<double>(tenths) / 10.0) + " s left";
}

std::string hexByte(char byte)
{
    char text[8];
    // Through unsigned char first: where char is signed, a byte of 0x80 or more would otherwise be
    // widened with its sign and print as 0xFFFFFF80.
    std::snprintf(text, sizeof text, "0x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(byte)));
    return text;
}

std::string quoted(const std::string &bytes)
{
    return escapeBytes(bytes.data(), bytes.size());
}

struct Span {
    WireTime end;
    const char *name;
};

// The stall and unplug still running at `now`; unplugged first, as with the port closed that
// is why nothing goes out.
std::vector<Span> runningSpans(WireTime unplugEnd, WireTime stallEnd, WireTime now)
{
    std::vector<Span> running;
    for (const Span &span : {
             Span{unplugEnd, "unplugged"},
             Span{stallEnd,  "stall"    }
    }) {
        // A span is over at the very moment of its end, the same test as idle() makes; the two
        // must agree, or a reply judged idle could be blocked.
        if (now < span.end) {
            running.push_back(span);
        }
    }
    return running;
}

std::string splitPhrase(std::size_t pieces, std::int64_t gapMicros)
{
    return "split into " + std::to_string(pieces) + " pieces, " + milliseconds(gapMicros) +
           " apart";
}

// The trailing run of CR and LF bytes.
std::size_t terminatorLength(const std::string &reply)
{
    const std::size_t kept = reply.find_last_not_of("\r\n");
    // For "OK\r\n" the last other byte is at 1, so 4 - 1 - 1 = 2. A reply of nothing but CR and LF
    // counts whole, and an empty one gives 0.
    return kept == std::string::npos ? reply.size() : reply.size() - kept - 1;
}

// The bytes a changed byte may land on: those before a final CR LF, or all of a reply
// too short to have anything before one.
std::size_t changeableLength(const std::string &reply)
{
    // "A\r\n" leaves one byte to change, while a bare "\r\n" may be changed in both of its bytes.
    const bool terminated = reply.size() >= 3 && reply.compare(reply.size() - 2, 2, "\r\n") == 0;
    return terminated ? reply.size() - 2 : reply.size();
}

// `bytes` in `count` pieces as equal as possible, the longer ones first.
std::vector<std::string> splitEvenly(const std::string &bytes, std::size_t count)
{
    // `count` must not be zero. Ten bytes in 4 pieces: the shortest is 2 and 10 % 4 = 2 pieces get
    // one more, so 3, 3, 2, 2.
    std::vector<std::string> pieces;
    const std::size_t shortest = bytes.size() / count;
    const std::size_t longer = bytes.size() % count;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = shortest + (i < longer ? 1 : 0);
        pieces.push_back(bytes.substr(at, length));
        at += length;
    }
    return pieces;
}

} // namespace

std::chrono::microseconds wireTime(std::size_t bytes, long baud)
{
    if (baud <= 0) {
        return microseconds(0);
    }
    const unsigned long long bits = 10ULL * bytes;
    const unsigned long long rate = static_cast<unsigned long long>(baud);
    // Adding rate - 1 rounds the division up: one byte at 9600 baud is 10 bits, 10000000 / 9600 =
    // 1041.7, so 1042 microseconds.
    return microseconds(static_cast<microseconds::rep>((bits * 1000000ULL + rate - 1) / rate));
}

LineFaults::LineFaults(std::uint32_t seed) : seed_(seed) {}

std::mt19937 &LineFaults::random()
{
    if (!random_)
        random_.reset(new std::mt19937(seed_));
    return *random_;
}

void LineFaults::apply(const FaultCommand &command, WireTime now)
{
    applied_ = true;
    Settings *target = &faults_;
    // Clear is kept out of this branch even when it names a command: it makes no aimed entry and
    // leaves `target` on faults_, so emptying aimed_ below cannot leave `faults` dangling.
    if (!command.command.empty() && command.kind != FaultCommand::Clear) {
        auto aimed = std::find_if(aimed_.begin(), aimed_.end(),
                                  [&](const Aimed &a) { return a.command == command.command; });
        if (aimed == aimed_.end())
            aimed = aimed_.insert(aimed_.end(), Aimed{command.command, Settings()});
        // Taken only after the insertion, which may move the elements of aimed_.
        target = &aimed->faults;
    }
    Settings &faults = *target;
    switch (command.kind) {
    case FaultCommand::Delay:
        faults.delayMicros = microsOf(command.milliseconds);
        faults.jitterMicros = microsOf(command.jitterMilliseconds);
        break;
    case FaultCommand::Drop:
        faults.dropLeft = atLeastZero(command.count);
        break;
    case FaultCommand::DropRate:
        faults.dropProbability =
            command.probability > 0.0 ? std::min(command.probability, 1.0) : 0.0;
        break;
    case FaultCommand::Corrupt:
        faults.corruptLeft = atLeastZero(command.count);
        faults.cutTerminator = command.cutTerminator;
        break;
    case FaultCommand::Split:
        // A split into one piece or fewer is no split, and turns off an earlier one.
        faults.splitPieces = command.count > 1 ? command.count : 0;
        faults.splitGapMicros = microsOf(command.milliseconds);
        break;
    case FaultCommand::Garbage:
        faults.garbageBytes = atLeastZero(command.count);
        break;
    case FaultCommand::Reply:
        faults.replyBytes = command.bytes;
        faults.replyLeft = atLeastZero(command.count);
        break;
    case FaultCommand::Stall:
        faults.stallEnd = endAfter(now, command.micros);
        break;
    case FaultCommand::Unplug:
        faults.unplugEnd = endAfter(now, command.micros);
        break;
    case FaultCommand::Clear:
        // A fresh Settings also ends a running stall or unplug. applied_ stays true, so idle()
        // goes on checking the settings after a Clear.
        faults = Settings();
        aimed_.clear();
        break;
    }
}

ReplyPlan LineFaults::plan(const std::string &reply, WireTime now, const std::string &chunk)
{
    Draft draft{reply, std::string(), ReplyPlan(), std::string()};
    // A reply answers a whole command line: the aim is its first word.
    Aimed *aimed = nullptr;
    for (Aimed &a : aimed_)
        if (chunk.compare(0, a.command.size(), a.command) == 0)
            aimed = &a;
    typedef bool (*InForce)(const Settings &);
    // The faults of one kind that act on this reply: the aimed ones while in force.
    const auto pick = [&](InForce inForce) -> Settings & {
        // Decided anew for each kind of fault. With an aimed drop of 1 and an unaimed drop of 2,
        // the first matching reply uses up the aimed one, and the next takes the unaimed one from
        // 2 to 1.
        const bool onIt = aimed && inForce(aimed->faults);
        draft.on = onIt ? " on " + aimed->command : std::string();
        return onIt ? aimed->faults : faults_;
    };
    // The first of these to act stops the chain, so the later steps neither count down nor draw a
    // random number for a reply that is not sent.
    if (blocked(draft, now) ||
        dropped(draft, pick([](const Settings &f) { return f.dropLeft > 0; })) ||
        droppedAtRate(draft, pick([](const Settings &f) { return f.dropProbability > 0.0; }))) {
        return draft.plan;
    }
    replace(draft, pick([](const Settings &f) { return f.replyLeft > 0; }));
    corrupt(draft, pick([](const Settings &f) { return f.corruptLeft > 0; }));
    addGarbage(draft, pick([](const Settings &f) { return f.garbageBytes > 0; }));
    // Needed with no split in force too: this step moves the reply into the plan, and without it
    // nothing would be sent.
    split(draft, pick([](const Settings &f) { return f.splitPieces > 1; }));
    delay(draft, pick([](const Settings &f) { return f.delayMicros > 0 || f.jitterMicros > 0; }));
    return draft.plan;
}

bool LineFaults::Settings::quiet() const
{
    // The terminator flag, the split gap and the reply bytes are left out because they matter only
    // with a count that is checked here. A new kind of fault must be added here, or idle() would
    // pass over it.
    return delayMicros == 0 && jitterMicros == 0 && dropLeft == 0 && dropProbability <= 0.0 &&
           corruptLeft == 0 && garbageBytes == 0 && replyLeft == 0 && splitPieces <= 1;
}

bool LineFaults::idle(WireTime now) const
{
    if (!applied_)
        return true;
    for (const Aimed &aimed : aimed_)
        if (!aimed.faults.quiet())
            return false;
    return faults_.quiet() && !(now < faults_.stallEnd) && !(now < faults_.unplugEnd);
}

bool LineFaults::blocked(Draft &draft, WireTime now) const
{
    const std::vector<Span> running = runningSpans(faults_.unplugEnd, faults_.stallEnd, now);
    if (running.empty()) {
        return false;
    }
    // Only the first running span is reported, so a reply held by both is put down to the unplug.
    // No pick() has run yet, hence the phrase names no command.
    const Span &span = running.front();
    draft.act(std::string(span.name) + " (" + secondsLeft(span.end, now) + ")");
    return true;
}

bool LineFaults::dropped(Draft &draft, Settings &faults)
{
    if (faults.dropLeft == 0) {
        return false;
    }
    --faults.dropLeft;
    // Counted down first, so the phrase tells what remains after this reply: the last drop says "0
    // left".
    draft.act("drop (" + std::to_string(faults.dropLeft) + " left)");
    return true;
}

bool LineFaults::droppedAtRate(Draft &draft, const Settings &faults)
{
    // A probability of zero returns before the draw and leaves the generator's state untouched.
    if (faults.dropProbability <= 0.0 ||
        !std::bernoulli_distribution(faults.dropProbability)(random())) {
        return false;
    }
    draft.act("drop-rate");
    return true;
}

void LineFaults::replace(Draft &draft, Settings &faults)
{
    if (faults.replyLeft == 0) {
        return;
    }
    draft.reply = faults.replyBytes;
    --faults.replyLeft;
    draft.act("reply \"" + quoted(faults.replyBytes) + "\" (" + std::to_string(faults.replyLeft) +
              " left)");
}

void LineFaults::corrupt(Draft &draft, Settings &faults)
{
    std::string &reply = draft.reply;
    if (faults.corruptLeft == 0) {
        return;
    }
    if (faults.cutTerminator) {
        const std::size_t cut = terminatorLength(reply);
        if (cut == 0) {
            // Returning here skips the countdown at the end, so the fault waits for a reply it can
            // change.
            return;
        }
        reply.resize(reply.size() - cut);
        draft.act("corrupt: terminator cut");
    } else {
        const std::size_t length = changeableLength(reply);
        if (length == 0) {
            return;
        }
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, length - 1)(random());
        // The mask is never 0, so the XOR always changes the byte: 0x41 with mask 0x01 becomes
        // 0x40.
        const int mask = std::uniform_int_distribution<int>(1, 255)(random());
        const char before = reply[at];
        reply[at] = static_cast<char>(static_cast<unsigned char>(before) ^ mask);
        // The position counts from 0 in the reply as it is before garbage is put in front of it.
        draft.act("corrupt byte " + std::to_string(at) + ": " + hexByte(before) + " -> " +
                  hexByte(reply[at]));
    }
    --faults.corruptLeft;
}

void LineFaults::addGarbage(Draft &draft, Settings &faults)
{
    if (faults.garbageBytes == 0) {
        return;
    }
    // Kept apart from the reply, so that split() shares out the reply's own bytes and the garbage
    // only lengthens the first piece.
    std::uniform_int_distribution<int> byte(0, 255);
    for (long i = 0; i < faults.garbageBytes; ++i) {
        draft.garbage.push_back(static_cast<char>(byte(random())));
    }
    draft.act("garbage " + std::to_string(faults.garbageBytes) + " bytes");
    // Used up by one reply, whatever its length: the setting is a number of bytes, not of replies.
    faults.garbageBytes = 0;
}

void LineFaults::split(Draft &draft, const Settings &faults)
{
    // No more pieces than bytes, so that none is empty: a reply of 3 bytes split into 5 goes out
    // as 3, and the phrase says 3. An empty reply gives 0 and adds no piece.
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(faults.splitPieces, 1L)), draft.reply.size());
    std::vector<WirePiece> &pieces = draft.plan.pieces;
    if (count > 1) {
        const microseconds gap(faults.splitGapMicros);
        for (std::string &bytes : splitEvenly(draft.reply, count)) {
            pieces.push_back(WirePiece{pieces.empty() ? microseconds(0) : gap, std::move(bytes)});
        }
        draft.act(splitPhrase(count, faults.splitGapMicros));
    } else if (!draft.reply.empty()) {
        pieces.push_back(WirePiece{microseconds(0), draft.reply});
    }
    if (draft.garbage.empty()) {
        return;
    }
    // Garbage still goes out when the reply is empty, in a piece of its own.
    if (pieces.empty()) {
        pieces.push_back(WirePiece{microseconds(0), std::string()});
    }
    pieces.front().bytes.insert(0, draft.garbage);
}

void LineFaults::delay(Draft &draft, const Settings &faults)
{
    if (draft.plan.pieces.empty() || (faults.delayMicros == 0 && faults.jitterMicros == 0)) {
        return;
    }
    // The jitter is drawn evenly from 0 up to and including its limit: 50 ms with a jitter of 10
    // ms waits between 50 and 60 ms.
    const std::int64_t wait = faults.delayMicros + std::uniform_int_distribution<std::int64_t>(
                                                       0, faults.jitterMicros)(random());
    // The later pieces wait from the end of the one before, so a wait on the first shifts the
    // whole reply and keeps the gaps.
    draft.plan.pieces.front().wait += microseconds(wait);
    draft.act("delay " + milliseconds(wait));
}

std::vector<std::string> LineFaults::active(WireTime now) const
{
    std::vector<std::string> phrases;
    // Unlike blocked(), this lists both the unplug and the stall when both are running.
    for (const Span &span : runningSpans(faults_.unplugEnd, faults_.stallEnd, now)) {
        phrases.push_back(std::string(span.name) + ", " + secondsLeft(span.end, now));
    }
    faults_.phrases(std::string(), phrases);
    for (const Aimed &aimed : aimed_)
        aimed.faults.phrases(aimed.command, phrases);
    return phrases;
}

void LineFaults::Settings::phrases(const std::string &command, std::vector<std::string> &out) const
{
    // Each phrase ends with the command, as in "drop next 2 on RTV1"; the unaimed settings pass an
    // empty string and get no ending.
    const std::string on = command.empty() ? std::string() : " on " + command;
    const auto add = [&](const std::string &phrase) { out.push_back(phrase + on); };
    if (dropLeft > 0) {
        add("drop next " + std::to_string(dropLeft));
    }
    if (dropProbability > 0.0) {
        char text[32];
        std::snprintf(text, sizeof text, "drop-rate %g", dropProbability);
        add(text);
    }
    if (replyLeft > 0) {
        add("reply \"" + quoted(replyBytes) + "\" to next " + std::to_string(replyLeft));
    }
    if (corruptLeft > 0) {
        add((cutTerminator ? "cut terminator of next " : "corrupt next ") +
            std::to_string(corruptLeft));
    }
    if (garbageBytes > 0) {
        add("garbage " + std::to_string(garbageBytes) + " bytes before next reply");
    }
    if (splitPieces > 1) {
        add(splitPhrase(static_cast<std::size_t>(splitPieces), splitGapMicros));
    }
    if (delayMicros > 0 || jitterMicros > 0) {
        add("delay " + milliseconds(delayMicros) +
            (jitterMicros > 0 ? " + up to " + milliseconds(jitterMicros) : std::string()));
    }
}
