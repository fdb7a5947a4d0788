// The plant behind the emulated instrument: a deterministic model of the bath, the process it
// tempers and the circulation, advanced in fixed ticks and shown in the register image.
// Units: seconds, degrees C, L/min, bar, as doubles; the registers hold tenths.
#ifndef TESMORA_PLANT_MODEL_H
#define TESMORA_PLANT_MODEL_H

#include "core/instrument_image.h"
#include "core/quantities.h"
#include "core/register_map.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

// A time constant of 0 makes its quantity reach its target within one tick.
struct PlantParameters {
    double tickSeconds = 0.1;
    double tauInternal = 30.0; // bath toward the set point in effect, while running [s]
    double tauProcess = 90.0;  // process toward the bath, while running [s]
    double tauFlow = 2.0;      // flow toward nominal (running) or 0 (stopped) [s]
    double tauAmbient = 600.0; // both temperatures toward ambient, while stopped [s]
    double rateLimit = 0.0; // largest change of the bath temperature while running [C/s]; 0: none
    double nominalFlow = 12.0;    // [L/min]
    double nominalPressure = 2.5; // at nominal flow [bar]
    double ambient = 20.0;        // [C]
    double setPointMin = -40.0;   // a set point is clamped to these limits [C]
    double setPointMax = 150.0;
    // Measurement noise: standard deviations of what the registers show; the state has none.
    // Each tick draws one number per shown quantity whose deviation is above 0 (internal,
    // process, flow, pressure, in that order) and none otherwise; every write until the next
    // tick shows that same noise, as a real unit measures once per sample; before the first tick
    // there is none. The set point has no noise.
    double noiseTemperature = 0.0; // [C]
    double noiseFlow = 0.0;        // [L/min]
    double noisePressure = 0.0;    // [bar]
    std::uint32_t noiseSeed = 1;
};

// Why a plant of `parameters` could reach a quantity no double holds (the pressure at the
// largest flow a word shows, the flow that the largest pressure a word shows needs, a
// temperature too large for the lags' sums); empty when every quantity stays finite.
std::string unboundedQuantity(const PlantParameters &parameters);

// Which word register shows what; -1 (or an index outside the image) leaves a quantity out of
// the image: the model neither writes that word nor adopts it, and still simulates the quantity.
struct RegisterRoles {
    int internal = registers::InternalTemperature;
    int process = registers::ProcessTemperature;
    int setPoint = registers::SetPointInEffect;
    int flow = registers::Flow;
    int pressure = registers::Pressure;
};

// Inputs are named by their flag byte: 1, 2, 3, 6, 7 or 8; a rule naming another byte does
// nothing. A rule remembers whether it holds its input raised and writes the input only when
// that changes (1 on raising, 0 on clearing), so a flag set by hand stays until the rule's own
// condition next changes. At a start both rules hold their inputs clear: a condition already
// true raises its input at the first tick, one false writes nothing. Conditions are judged on
// the state after each tick, never on the noisy registers.
struct OverTemperatureRule {
    bool enabled = false;
    double limit = 0.0; // the input is raised while the process is above it [C]
    int input = 1;
};

// The condition, running with the flow below `below`, is judged at the end of each tick and
// counts as having held through that tick; the input is raised at the tick that makes it hold
// `delaySeconds` without a break (rounded up to whole ticks, at least one) and cleared at the
// first tick that it does not hold (the flow recovered or the unit stopped).
struct LowFlowRule {
    bool enabled = false;
    double below = 0.0;        // [L/min]
    double delaySeconds = 0.0; // running with flow below `below` this long raises the input
    int input = 2;
};

struct AlarmRules {
    OverTemperatureRule overTemperature;
    LowFlowRule lowFlow;
};

struct PlantConfig {
    PlantParameters parameters;
    RegisterRoles roles;
    AlarmRules alarms;
};

struct PlantState {
    bool running = false;
    double setPoint = 0.0; // the set point in effect [C]
    double internal = 0.0;
    double process = 0.0;
    double flow = 0.0;
    double pressure = 0.0; // always nominalPressure * (flow / nominalFlow)^2
    double seconds = 0.0;  // plant time: ticks done × tick
};

// Each quantity's value in the state and its word in the roles, in the order of `quantities`.
extern double PlantState::*const stateValues[quantity::Count];
extern int RegisterRoles::*const roleWords[quantity::Count];

// Told of every tick the plant runs, once the tick's state is in the image.
class TickObserver
{
public:
    virtual ~TickObserver() {}
    virtual void ticked(const PlantState &state, const InstrumentImage &image) = 0;
    // How much plant time before the end of an advance it keeps tick by tick: the ticks before
    // that may be leapt over unseen.
    virtual double keptSeconds() const = 0;
    // How much plant time before those it keeps in buckets of bucketTicks() ticks (tick k in
    // bucket k / bucketTicks()), of which it needs to see only each bucket's first and last.
    virtual double bucketedSeconds() const { return 0.0; }
    virtual std::int64_t bucketTicks() const { return 1; }
};

// While running, the bath approaches the set point in effect as a first-order lag (exact at
// tick instants, whatever the tick; the rate limit caps each tick's change) and the process
// approaches the bath's mean over the tick; while stopped, both approach ambient on their own.
// The flow approaches nominal or 0. A new plant (before startFrom) is stopped, at ambient, with
// no flow, and has written nothing.
//
// A role word that differs from what the model last wrote there (noise included) has been
// written by someone else and becomes the state: a temperature, the set point in effect (as
// written, not clamped: it bypasses the host's acceptance) or the flow. A pressure written by
// hand sets the flow that gives it, so that a tester's `word 4=30` reads back at once and then
// eases back with the flow, instead of being overwritten at the next tick; when the flow word
// changed as well, the flow wins. A set point accepted since the last write wins over the word.
class PlantModel
{
public:
    explicit PlantModel(const PlantConfig &config);

    // Takes temperatures, flow and set point in effect from the image's words (by role; a
    // quantity not shown starts as for a new plant), and derives the pressure from the flow;
    // stopped; plant time 0; alarm rules clear; the noise generator reseeded.
    void startFrom(const InstrumentImage &image);

    void setRunning(bool running);
    // The host accepts a set point (tenths, as SET1 wrote it), clamped to the limits.
    void acceptSetPoint(std::int16_t tenths);
    // The set point in effect once `tenths` is accepted, within the limits [C].
    double acceptedSetPoint(std::int16_t tenths) const;
    // Adopts words written by hand, then shows the state in the role words now, as a tick does
    // (noise included), without advancing; so a set point accepted is read back at once.
    void writeTo(InstrumentImage &image);

    // Runs every whole tick up to plant time `seconds` (a time already passed does nothing; one
    // within a millionth of a tick of an instant counts as reaching it). Before each tick a role
    // word that differs from what the model last wrote there becomes the state; after it the
    // state goes to the words, rounded to the nearest tenth and clamped to the register
    // (temperatures signed, flow and pressure unsigned), and the alarm rules raise or clear
    // their inputs; then `observer`, when given, is told. A tick of 0 or less, or a time that is
    // not finite, never advances. Where no alarm rule, noise or binding rate limit makes each
    // tick count, the ticks before the last (and before those the observer keeps) are run at
    // once in closed form, so that any span costs about one tick more than the observer keeps:
    // of those it keeps in buckets, two ticks a bucket.
    void advanceTo(double seconds, InstrumentImage &image, TickObserver *observer = nullptr);
    // Runs the ticks up to plant time `seconds` one by one, each as advanceTo runs it, until
    // `holds` is true of the state and the image after one; whether it came true. For a copy
    // of the plant that foretells what the plant will do.
    typedef std::function<bool(const PlantState &, const InstrumentImage &)> TickTest;
    bool tickUntil(double seconds, InstrumentImage &image, const TickTest &holds);
    // Whether advanceTo(micros / 1e6) would run a tick; mostly a single comparison.
    bool tickDue(std::int64_t micros) const;
    // The most ticks that advanceTo(seconds) runs one by one because each counts: all of them
    // for a model with noise shown, a rate limit or an alarm rule; none otherwise (a leap's last
    // tick and the ones an observer keeps are bounds of their own).
    std::int64_t worstSteps(double seconds) const;
    // The ticks from now to plant time `seconds`.
    double ticksTo(double seconds) const;

    const PlantState &state() const { return current; }
    const PlantConfig &config() const { return settings; }

private:
    struct Shown {
        int word; // -1: not shown
        const QuantityRow *row;
        double noise;    // its deviation
        double noiseNow; // drawn at the last tick
        double PlantState::*value;
        std::int32_t written; // the word as last written; -1: nothing written yet
    };
    // An alarm rule's input and whether the rule holds it raised.
    struct RuleInput {
        bool active;
        int input;
        bool raised;
    };

    // The whole ticks done by plant time `seconds` (0 when the plant never advances).
    double ticksBy(double seconds) const;
    void restart();
    // Sets the bound below which no tick is due, from the ticks done.
    void boundNextTick();
    void adoptWritten(const InstrumentImage &image);
    double ticksIn(double seconds) const;
    // Of the next `unseen` ticks, which the observer need not see one by one, those to run at
    // once before the next tick it sees.
    std::int64_t leapBefore(double unseen, const TickObserver *observer) const;
    bool showsNoise() const;
    bool mayLeap() const;
    void leap(std::int64_t count);
    // One tick: the state, the noise, the words, the alarm rules.
    void runTick(InstrumentImage &image);
    void step();
    void drawNoise();
    void show(InstrumentImage &image);
    void judgeAlarms(InstrumentImage &image);
    static void drive(RuleInput &rule, bool condition, InstrumentImage &image);
    double pressureAt(double flow) const;

    PlantConfig settings;
    PlantState current;
    std::int64_t ticks = 0;
    // Plant time (µs) before which no tick is due, a little early; past it ticksBy decides.
    std::int64_t noTickBefore = 0;
    Shown shown[quantity::Count];
    bool setPointAccepted = false; // since the last write
    // Per tick, from the parameters: the share of the way to the target, the largest step.
    double internalGain, processGain, flowGain, ambientGain, largestStep;
    double lowFlowDelayTicks;
    std::int64_t lowFlowTicks = 0; // ticks the low-flow condition has held without a break
    RuleInput overTemperature, lowFlow;
    // The noise's generator, made only for a plant that shows noise: its 5 KB of state would
    // be most of a plant's size, and of each copy of it.
    class Generator
    {
    public:
        Generator() = default;
        Generator(const Generator &other) { *this = other; }
        Generator &operator=(const Generator &other)
        {
            engine.reset(other.engine ? new std::mt19937(*other.engine) : nullptr);
            return *this;
        }
        void seed(bool needed, std::uint32_t value)
        {
            engine.reset(needed ? new std::mt19937(value) : nullptr);
        }
        std::mt19937 &operator*() { return *engine; }

    private:
        std::unique_ptr<std::mt19937> engine;
    };
    Generator generator;
    std::normal_distribution<double> gauss;
};

#endif
