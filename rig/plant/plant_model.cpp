#include "plant/plant_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The share of the way to its target that a first-order lag covers in one tick; expm1 keeps
// its digits when the tick is short against tau.
double gainOf(double tau, double tick)
{
    return tau > 0.0 ? -std::expm1(-tick / tau) : 1.0;
}

// What is left of a lag's distance to its target after `ticks` ticks of share `gain` each:
// (1 - gain)^ticks, without losing the digits of a small gain.
double remaining(double gain, double ticks)
{
    return std::exp(ticks * std::log1p(-gain));
}

double decode(std::uint16_t word, const QuantityRow &row)
{
    return countOf(row, word) / static_cast<double>(scaleOf(row));
}

// The largest value a quantity's word shows.
double largestShown(quantity::Index q)
{
    const QuantityRow &row = quantities[q];
    return decode(row.isSigned ? 32767 : 65535, row);
}

} // namespace

double PlantState::*const stateValues[quantity::Count] = {
    &PlantState::internal, &PlantState::process, &PlantState::setPoint, &PlantState::flow,
    &PlantState::pressure};
int RegisterRoles::*const roleWords[quantity::Count] = {
    &RegisterRoles::internal, &RegisterRoles::process, &RegisterRoles::setPoint,
    &RegisterRoles::flow, &RegisterRoles::pressure};

std::string unboundedQuantity(const PlantParameters &p)
{
    // Room for the lags' sums and means of a few figures.
    const double room = std::numeric_limits<double>::max() / 16;
    const double temperatures[] = {p.ambient, p.setPointMin, p.setPointMax,
                                   largestShown(quantity::Internal)};
    for (double t : temperatures)
        if (!(std::fabs(t) <= room))
            return "a temperature this large leaves no room for the plant's sums";
    double flow = std::max(p.nominalFlow, largestShown(quantity::Flow));
    if (p.nominalPressure > 0.0)
        flow = std::max(flow, p.nominalFlow *
                                  std::sqrt(largestShown(quantity::Pressure) / p.nominalPressure));
    const double share = flow / p.nominalFlow;
    if (!(flow <= room && p.nominalPressure * share * share <= room))
        return "nominal_flow and nominal_pressure would make the pressure or the flow infinite "
               "at the largest a word shows";
    return std::string();
}

PlantModel::PlantModel(const PlantConfig &config) : settings(config)
{
    const PlantParameters &p = settings.parameters;
    const RegisterRoles &r = settings.roles;
    const double noise[quantity::Count] = {p.noiseTemperature, p.noiseTemperature, 0.0, p.noiseFlow,
                                           p.noisePressure};
    for (int q = 0; q < quantity::Count; ++q) {
        const int word = r.*roleWords[q];
        shown[q] = {word < InstrumentImage::WordCount ? word : -1,
                    &quantities[q],
                    noise[q],
                    0.0,
                    stateValues[q],
                    -1};
    }

    internalGain = gainOf(p.tauInternal, p.tickSeconds);
    processGain = gainOf(p.tauProcess, p.tickSeconds);
    flowGain = gainOf(p.tauFlow, p.tickSeconds);
    ambientGain = gainOf(p.tauAmbient, p.tickSeconds);
    largestStep = p.rateLimit * p.tickSeconds;
    // Kept as a double: a huge delay or a bad tick must not overflow a conversion.
    lowFlowDelayTicks =
        std::max(1.0, std::ceil(settings.alarms.lowFlow.delaySeconds / p.tickSeconds - 1e-6));

    const AlarmRules &a = settings.alarms;
    overTemperature = {a.overTemperature.enabled &&
                           registers::isAlarmInput(a.overTemperature.input),
                       a.overTemperature.input, false};
    lowFlow = {a.lowFlow.enabled && registers::isAlarmInput(a.lowFlow.input), a.lowFlow.input,
               false};
    restart();
}

void PlantModel::restart()
{
    const PlantParameters &p = settings.parameters;
    current = PlantState();
    current.setPoint = p.ambient;
    current.internal = p.ambient;
    current.process = p.ambient;
    ticks = 0;
    boundNextTick();
    setPointAccepted = false;
    lowFlowTicks = 0;
    overTemperature.raised = false;
    lowFlow.raised = false;
    generator.seed(showsNoise(), p.noiseSeed);
    gauss.reset();
    for (Shown &s : shown)
        s.noiseNow = 0.0;
}

void PlantModel::startFrom(const InstrumentImage &image)
{
    restart();
    for (Shown &s : shown) {
        if (s.word < 0)
            continue;
        s.written = image.word(s.word);
        current.*s.value = decode(image.word(s.word), *s.row);
    }
    current.pressure = pressureAt(current.flow);
}

void PlantModel::setRunning(bool running)
{
    current.running = running;
}

void PlantModel::acceptSetPoint(std::int16_t tenths)
{
    current.setPoint = acceptedSetPoint(tenths);
    setPointAccepted = true;
}

double PlantModel::acceptedSetPoint(std::int16_t tenths) const
{
    const PlantParameters &p = settings.parameters;
    const double value = tenths / static_cast<double>(scaleOf(quantities[quantity::SetPoint]));
    return std::min(std::max(value, p.setPointMin), p.setPointMax);
}

void PlantModel::writeTo(InstrumentImage &image)
{
    adoptWritten(image);
    show(image);
}

double PlantModel::ticksBy(double seconds) const
{
    const double tick = settings.parameters.tickSeconds;
    if (!(tick > 0.0) || !std::isfinite(seconds))
        return 0.0;
    // Far beyond any plant time the rig allows, and within the tick counter's range.
    return std::min(std::floor(seconds / tick + 1e-6), 9e18);
}

double PlantModel::ticksTo(double seconds) const
{
    return std::max(ticksBy(seconds) - static_cast<double>(ticks), 0.0);
}

bool PlantModel::tickDue(std::int64_t micros) const
{
    return micros >= noTickBefore && ticksTo(static_cast<double>(micros) / 1e6) > 0.0;
}

void PlantModel::boundNextTick()
{
    const double tick = settings.parameters.tickSeconds;
    // ticksBy reaches a tick a millionth of a tick early; the bound is earlier still, by
    // twice that and a microsecond for the rounding.
    const double bound = (static_cast<double>(ticks) + 1.0 - 2e-6) * tick * 1e6 - 1.0;
    const double never = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    noTickBefore = tick > 0.0 && bound < never ? static_cast<std::int64_t>(std::floor(bound))
                                               : std::numeric_limits<std::int64_t>::max();
}

void PlantModel::advanceTo(double seconds, InstrumentImage &image, TickObserver *observer)
{
    // The last tick, and those the observer keeps, are run one by one.
    const double told = 1.0 + (observer ? ticksIn(observer->keptSeconds()) : 0.0);
    for (double left = ticksTo(seconds); left > 0.0; left = ticksTo(seconds)) {
        adoptWritten(image);
        // Hand-written words are adopted once before the leap: it writes none of its own.
        if (left > told && mayLeap()) {
            const std::int64_t count = leapBefore(left - told, observer);
            if (count > 0)
                leap(count);
        }
        runTick(image);
        if (observer)
            observer->ticked(current, image);
    }
}

bool PlantModel::tickUntil(double seconds, InstrumentImage &image, const TickTest &holds)
{
    while (ticksTo(seconds) > 0.0) {
        adoptWritten(image);
        runTick(image);
        if (holds(current, image))
            return true;
    }
    return false;
}

void PlantModel::runTick(InstrumentImage &image)
{
    step();
    drawNoise();
    show(image);
    judgeAlarms(image);
}

double PlantModel::ticksIn(double seconds) const
{
    const double kept = seconds / settings.parameters.tickSeconds;
    return std::isfinite(kept) && kept > 0.0 ? std::ceil(std::min(kept, 9e18)) : 0.0;
}

std::int64_t PlantModel::leapBefore(double unseen, const TickObserver *observer) const
{
    const double bucketed = observer ? ticksIn(observer->bucketedSeconds()) : 0.0;
    const std::int64_t width = observer ? observer->bucketTicks() : 1;
    if (unseen > bucketed || width <= 1)
        return static_cast<std::int64_t>(width <= 1 ? unseen : unseen - bucketed);
    // The tick step() runs next is a bucket's first or last, or the leap goes to the last.
    const std::int64_t place = (ticks + 1) % width;
    const std::int64_t toLast = place == 0 || place == width - 1 ? 0 : width - 1 - place;
    return std::min(toLast, static_cast<std::int64_t>(unseen));
}

std::int64_t PlantModel::worstSteps(double seconds) const
{
    const PlantParameters &p = settings.parameters;
    const bool eachTick =
        showsNoise() || p.rateLimit > 0.0 || overTemperature.active || lowFlow.active;
    return eachTick ? static_cast<std::int64_t>(std::min(ticksTo(seconds), 9e18)) : 0;
}

bool PlantModel::showsNoise() const
{
    for (const Shown &s : shown)
        if (s.word >= 0 && s.noise > 0.0)
            return true;
    return false;
}

bool PlantModel::mayLeap() const
{
    if (showsNoise())
        return false; // every tick draws its own noise
    if (overTemperature.active || lowFlow.active)
        return false; // every tick is judged
    // A rate limit that holds now holds for every later tick of the leap: the distance shrinks.
    const double distance = std::fabs(current.setPoint - current.internal);
    return !current.running || largestStep <= 0.0 || distance * internalGain <= largestStep;
}

// `count` ticks at once, as step() would run them one by one: the bath an exact lag, the process
// a lag of the bath's mean over each tick, the flow a lag.
void PlantModel::leap(std::int64_t count)
{
    const PlantParameters &p = settings.parameters;
    const double n = static_cast<double>(count);
    if (current.running) {
        // Distances to the set point: the bath's d(k) = d0 a^k; the process's e(k+1) =
        // c e(k) + h a^k with h = g (1 + a) d0 / 2, so e(n) = c^n e0 + h (c^n - a^n) / (c - a).
        const double a = 1.0 - internalGain;
        const double an = remaining(internalGain, n);
        const double cn = remaining(processGain, n);
        const double d0 = current.internal - current.setPoint;
        const double e0 = current.process - current.setPoint;
        const double h = 0.5 * processGain * (1.0 + a) * d0;
        const double apart = internalGain - processGain; // c - a
        const double sum =
            std::fabs(apart) > 1e-12 ? (cn - an) / apart : n * remaining(internalGain, n - 1.0);
        current.internal = current.setPoint + d0 * an;
        current.process = current.setPoint + e0 * cn + h * sum;
    } else {
        const double left = remaining(ambientGain, n);
        current.internal = p.ambient + (current.internal - p.ambient) * left;
        current.process = p.ambient + (current.process - p.ambient) * left;
    }
    const double flowTarget = current.running ? p.nominalFlow : 0.0;
    current.flow = flowTarget + (current.flow - flowTarget) * remaining(flowGain, n);
    current.pressure = pressureAt(current.flow);
    ticks += count;
    boundNextTick();
    current.seconds = static_cast<double>(ticks) * p.tickSeconds;
}

void PlantModel::adoptWritten(const InstrumentImage &image)
{
    bool adopted[quantity::Count] = {};
    for (int q = 0; q < quantity::Count; ++q) {
        const Shown &s = shown[q];
        if (s.word < 0 || s.written < 0 || image.word(s.word) == s.written ||
            (q == quantity::SetPoint && setPointAccepted))
            continue;
        current.*s.value = decode(image.word(s.word), *s.row);
        adopted[q] = true;
    }
    const PlantParameters &p = settings.parameters;
    if (adopted[quantity::Pressure] && !adopted[quantity::Flow] && p.nominalPressure > 0.0)
        current.flow = p.nominalFlow * std::sqrt(current.pressure / p.nominalPressure);
    current.pressure = pressureAt(current.flow);
}

void PlantModel::step()
{
    const PlantParameters &p = settings.parameters;
    if (current.running) {
        const double bathBefore = current.internal;
        double change = (current.setPoint - current.internal) * internalGain;
        if (largestStep > 0.0)
            change = std::min(std::max(change, -largestStep), largestStep);
        current.internal += change;
        // The bath moves during the tick; its mean keeps the process close to the exact lag.
        current.process += (0.5 * (bathBefore + current.internal) - current.process) * processGain;
    } else {
        current.internal += (p.ambient - current.internal) * ambientGain;
        current.process += (p.ambient - current.process) * ambientGain;
    }
    current.flow += ((current.running ? p.nominalFlow : 0.0) - current.flow) * flowGain;
    current.pressure = pressureAt(current.flow);
    ++ticks;
    boundNextTick();
    current.seconds = static_cast<double>(ticks) * p.tickSeconds;
}

void PlantModel::drawNoise()
{
    for (Shown &s : shown)
        if (s.word >= 0)
            s.noiseNow = s.noise > 0.0 ? s.noise * gauss(*generator) : 0.0;
}

void PlantModel::show(InstrumentImage &image)
{
    for (Shown &s : shown) {
        if (s.word < 0)
            continue;
        const std::uint16_t word = wordOf(*s.row, current.*s.value + s.noiseNow);
        image.apply({ImageChange::Word, s.word, word});
        s.written = word;
    }
    setPointAccepted = false;
}

void PlantModel::judgeAlarms(InstrumentImage &image)
{
    const AlarmRules &a = settings.alarms;
    drive(overTemperature, current.process > a.overTemperature.limit, image);
    const bool lowNow = current.running && current.flow < a.lowFlow.below;
    lowFlowTicks = lowNow ? lowFlowTicks + 1 : 0;
    drive(lowFlow, static_cast<double>(lowFlowTicks) >= lowFlowDelayTicks, image);
}

void PlantModel::drive(RuleInput &rule, bool condition, InstrumentImage &image)
{
    if (!rule.active || condition == rule.raised)
        return;
    rule.raised = condition;
    image.apply({ImageChange::Flag, rule.input, condition ? 1 : 0});
}

double PlantModel::pressureAt(double flow) const
{
    const PlantParameters &p = settings.parameters;
    if (p.nominalFlow == 0.0)
        return 0.0;
    const double share = flow / p.nominalFlow;
    return p.nominalPressure * share * share;
}
