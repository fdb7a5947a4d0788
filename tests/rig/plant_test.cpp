// The plant model against the exact solutions of its lags, in its registers, with its alarm
// rules; all in plant time, ticked deterministically.
#include "plant/plant_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

enum { Internal = 0, Process = 2, Pressure = 4, Flow = 6, SetPoint = 21 };

int signedWord(const InstrumentImage &image, int index)
{
    const int word = image.word(index);
    return word > 32767 ? word - 65536 : word;
}

void putWord(InstrumentImage &image, int index, long tenths)
{
    image.apply({ImageChange::Word, index, static_cast<int>(tenths & 0xFFFF)});
}

void putFlag(InstrumentImage &image, int index, int value)
{
    image.apply({ImageChange::Flag, index, value});
}

long tenthsOf(double value)
{
    return std::lround(value * 10.0);
}

// A model started from an image with the default roles, stopped.
struct Plant {
    explicit Plant(const PlantConfig &config = PlantConfig(), double internal = 20.0,
                   double process = 20.0, double flow = 0.0)
        : model(config), image(InstrumentImage::blank())
    {
        putWord(image, Internal, tenthsOf(internal));
        putWord(image, Process, tenthsOf(process));
        putWord(image, SetPoint, tenthsOf(internal));
        putWord(image, Flow, tenthsOf(flow));
        model.startFrom(image);
    }
    void run(double seconds) { model.advanceTo(seconds, image); }
    // Plant time of tick `k`, so that loops over ticks count in integers.
    double at(long k) const
    {
        return static_cast<double>(k) * model.config().parameters.tickSeconds;
    }

    PlantModel model;
    InstrumentImage image;
};

std::vector<std::uint16_t> wordsOf(const InstrumentImage &image)
{
    std::vector<std::uint16_t> words;
    for (int i = 0; i < InstrumentImage::WordCount; ++i)
        words.push_back(image.word(i));
    return words;
}

// Bath from 20.0 C toward 80.0 C, default lag: the register's value at instants, measured once
// (80 - 60 e^(-t/30), to the tenth).
TEST(PlantBath, StepResponseInTheRegister)
{
    const struct {
        double seconds;
        int word;
    } rows[] = {
        {10.0,  370},
        {30.0,  579},
        {60.0,  719},
        {90.0,  770},
        {150.0, 796},
        {600.0, 800},
    };
    Plant plant;
    plant.model.acceptSetPoint(800);
    plant.model.setRunning(true);
    for (const auto &row : rows) {
        plant.run(row.seconds);
        EXPECT_EQ(signedWord(plant.image, Internal), row.word) << "t = " << row.seconds;
    }
}

// The lag is exact at tick instants whatever the tick, both rising and falling.
TEST(PlantBath, FollowsTheExactExponentialWhateverTheTick)
{
    const double ticks[] = {0.1, 0.01, 0.25, 1.0};
    const double instants[] = {1.0, 10.0, 30.0, 60.0, 90.0, 150.0, 300.0};
    const struct {
        double from, to;
    } steps[] = {
        {20.0, 80.0 },
        {20.0, -35.5}
    };
    for (const double tick : ticks) {
        for (const auto &step : steps) {
            PlantConfig config;
            config.parameters.tickSeconds = tick;
            Plant plant(config, step.from);
            plant.model.acceptSetPoint(static_cast<std::int16_t>(tenthsOf(step.to)));
            plant.model.setRunning(true);
            for (const double t : instants) {
                plant.run(t);
                const double exact = step.to + (step.from - step.to) * std::exp(-t / 30.0);
                SCOPED_TRACE(testing::Message()
                             << "tick " << tick << ", to " << step.to << ", t = " << t);
                EXPECT_DOUBLE_EQ(plant.model.state().seconds, t);
                EXPECT_NEAR(plant.model.state().internal, exact, 1e-9);
                EXPECT_EQ(signedWord(plant.image, Internal), tenthsOf(exact));
            }
        }
    }
}

// Two lags in series: the process against the exact solution, at two ticks.
TEST(PlantProcess, FollowsTheBathAsTwoLagsInSeries)
{
    const double instants[] = {5.0, 30.0, 90.0, 300.0};
    for (const double tick : {0.1, 0.01}) {
        PlantConfig config;
        config.parameters.tickSeconds = tick;
        Plant plant(config);
        plant.model.acceptSetPoint(800);
        plant.model.setRunning(true);
        for (const double t : instants) {
            plant.run(t);
            // q = p - 80 with q(0) = -60: 30 e^(-t/30) - 90 e^(-t/90) for taus 30 and 90.
            const double exact = 80.0 + 30.0 * std::exp(-t / 30.0) - 90.0 * std::exp(-t / 90.0);
            SCOPED_TRACE(testing::Message() << "tick " << tick << ", t = " << t);
            EXPECT_NEAR(plant.model.state().process, exact, 1e-4);
            EXPECT_EQ(signedWord(plant.image, Process), tenthsOf(plant.model.state().process));
        }
    }
}

// Stopped, each temperature relaxes toward ambient on its own; the set point no longer pulls.
TEST(PlantStop, TemperaturesRelaxTowardAmbient)
{
    Plant plant(PlantConfig(), 80.0, 60.0);
    for (const double t : {60.0, 600.0, 1800.0}) {
        plant.run(t);
        const double decay = std::exp(-t / 600.0);
        EXPECT_NEAR(plant.model.state().internal, 20.0 + 60.0 * decay, 1e-9) << t;
        EXPECT_NEAR(plant.model.state().process, 20.0 + 40.0 * decay, 1e-9) << t;
        EXPECT_EQ(signedWord(plant.image, Internal), tenthsOf(20.0 + 60.0 * decay)) << t;
        EXPECT_EQ(signedWord(plant.image, Process), tenthsOf(20.0 + 40.0 * decay)) << t;
    }

    Plant heated;
    heated.model.acceptSetPoint(800);
    heated.model.setRunning(true);
    heated.run(60.0);
    const PlantState hot = heated.model.state();
    heated.model.setRunning(false);
    heated.run(660.0);
    EXPECT_NEAR(heated.model.state().internal, 20.0 + (hot.internal - 20.0) / std::exp(1.0), 1e-9);
    EXPECT_NEAR(heated.model.state().process, 20.0 + (hot.process - 20.0) / std::exp(1.0), 1e-9);
    EXPECT_DOUBLE_EQ(heated.model.state().setPoint, 80.0);
}

// The flow eases to nominal and back to 0; the pressure is nominal times the flow's share squared.
TEST(PlantFlow, FlowFollowsAndPressureGoesWithItsSquare)
{
    // A start takes the flow and derives the pressure.
    EXPECT_DOUBLE_EQ(Plant(PlantConfig(), 20.0, 20.0, 6.0).model.state().pressure, 0.625);
    Plant plant;
    plant.model.setRunning(true);
    for (const double t : {0.5, 2.0, 4.0, 10.0}) {
        plant.run(t);
        const double flow = 12.0 * (1.0 - std::exp(-t / 2.0));
        const double pressure = 2.5 * (flow / 12.0) * (flow / 12.0);
        EXPECT_NEAR(plant.model.state().flow, flow, 1e-9) << t;
        EXPECT_NEAR(plant.model.state().pressure, pressure, 1e-9) << t;
        EXPECT_EQ(plant.image.word(Flow), tenthsOf(flow)) << t;
        EXPECT_EQ(plant.image.word(Pressure), tenthsOf(pressure)) << t;
    }
    const double flowAtStop = plant.model.state().flow;
    plant.model.setRunning(false);
    plant.run(12.0);
    EXPECT_NEAR(plant.model.state().flow, flowAtStop / std::exp(1.0), 1e-9);
    plant.run(120.0);
    EXPECT_EQ(plant.image.word(Flow), 0);
    EXPECT_EQ(plant.image.word(Pressure), 0);
}

// With a rate limit the bath moves in a straight line until the lag is slower than the limit.
TEST(PlantBath, RateLimitCapsTheSlope)
{
    const struct {
        int setPoint; // tenths
        double seconds;
        double expected;
    } rows[] = {
        {800,  10.0, 25.0},
        {800,  60.0, 50.0},
        {-200, 10.0, 15.0},
        {-200, 40.0, 0.0 },
    };
    PlantConfig config;
    config.parameters.rateLimit = 0.5;
    for (const auto &row : rows) {
        Plant plant(config);
        plant.model.acceptSetPoint(static_cast<std::int16_t>(row.setPoint));
        plant.model.setRunning(true);
        double before = plant.model.state().internal;
        for (long k = 1; plant.at(k) <= row.seconds + 1e-9; ++k) {
            plant.run(plant.at(k));
            EXPECT_LE(std::fabs(plant.model.state().internal - before), 0.05 + 1e-12) << k;
            before = plant.model.state().internal;
        }
        EXPECT_NEAR(plant.model.state().internal, row.expected, 1e-9) << row.setPoint;
        EXPECT_EQ(signedWord(plant.image, Internal), tenthsOf(row.expected)) << row.setPoint;
    }

    // Near the set point the lag is slower than the limit and takes over.
    Plant plant(config);
    plant.model.acceptSetPoint(800);
    plant.model.setRunning(true);
    plant.run(200.0);
    const double x = plant.model.state().internal;
    plant.run(200.1);
    EXPECT_NEAR(plant.model.state().internal - x, (80.0 - x) * -std::expm1(-0.1 / 30.0), 1e-12);

    // The limit is the controller's; stopped, the bath cools at the ambient lag's pace.
    config.parameters.tauAmbient = 10.0;
    Plant stopped(config, 80.0);
    stopped.run(10.0);
    EXPECT_NEAR(stopped.model.state().internal, 20.0 + 60.0 / std::exp(1.0), 1e-9);
}

TEST(PlantSetPoint, AcceptedSetPointIsClampedAndShownAtOnce)
{
    const struct {
        double minimum, maximum;
        int tenths;
        int expected;
    } rows[] = {
        {-40.0, 150.0, 800,    800 },
        {-40.0, 150.0, 1500,   1500},
        {-40.0, 150.0, 1501,   1500},
        {-40.0, 150.0, 32767,  1500},
        {-40.0, 150.0, -400,   -400},
        {-40.0, 150.0, -401,   -400},
        {-40.0, 150.0, -32768, -400},
        {-40.0, 150.0, -55,    -55 },
        {-10.0, 50.0,  600,    500 },
        {-10.0, 50.0,  -250,   -100},
    };
    for (const auto &row : rows) {
        PlantConfig config;
        config.parameters.setPointMin = row.minimum;
        config.parameters.setPointMax = row.maximum;
        Plant plant(config);
        plant.model.acceptSetPoint(static_cast<std::int16_t>(row.tenths));
        plant.model.writeTo(plant.image);
        EXPECT_EQ(signedWord(plant.image, SetPoint), row.expected) << row.tenths;
        EXPECT_DOUBLE_EQ(plant.model.state().setPoint, row.expected / 10.0) << row.tenths;
        EXPECT_EQ(plant.model.state().seconds, 0.0);
    }
}

// Stopped at 20.0 C with no flow, one word written by hand, one tick. A set point is taken as
// written (not clamped); 3.0 bar is the flow 12 sqrt(3.0 / 2.5), which then eases toward 0.
TEST(PlantHandWritten, AWordWrittenByHandBecomesTheState)
{
    const double ambientShare = std::exp(-0.1 / 600.0), flowShare = std::exp(-0.05);
    const struct {
        int word;
        long tenths;
        double PlantState::*quantity;
        double expected;
    } rows[] = {
        {Internal, 500,    &PlantState::internal, 20.0 + 30.0 * ambientShare       },
        {Process,  -410,   &PlantState::process,  20.0 - 61.0 * ambientShare       },
        {Internal, -32768, &PlantState::internal, 20.0 - 3296.8 * ambientShare     },
        {SetPoint, 2000,   &PlantState::setPoint, 200.0                            },
        {Flow,     100,    &PlantState::flow,     10.0 * flowShare                 },
        {Pressure, 30,     &PlantState::flow,     12.0 * std::sqrt(1.2) * flowShare},
    };
    for (const auto &row : rows) {
        Plant plant;
        plant.run(1.0);
        putWord(plant.image, row.word, row.tenths);
        plant.run(1.1);
        EXPECT_NEAR(plant.model.state().*row.quantity, row.expected, 1e-9) << row.word;
        const double flow = plant.model.state().flow;
        EXPECT_NEAR(plant.model.state().pressure, 2.5 * flow * flow / 144.0, 1e-9) << row.word;
    }
}

// Before startFrom the model has written nothing, so there is nothing to tell a hand from.
TEST(PlantHandWritten, ANewPlantTakesNothingFromTheImage)
{
    PlantModel model{PlantConfig()};
    InstrumentImage image = InstrumentImage::demo();
    model.advanceTo(0.1, image);
    EXPECT_EQ(model.state().internal, 20.0);
    EXPECT_EQ(model.state().flow, 0.0);
    EXPECT_EQ(signedWord(image, Internal), 200);
    EXPECT_EQ(signedWord(image, SetPoint), 200);
    EXPECT_EQ(image.word(Flow), 0);
}

TEST(PlantHandWritten, SurvivesAWriteBeforeTheNextTick)
{
    Plant plant;
    putWord(plant.image, Internal, 500);
    putWord(plant.image, SetPoint, 300);
    // A set point accepted after the hand-written word is the newer and wins.
    plant.model.acceptSetPoint(600);
    plant.model.writeTo(plant.image);
    EXPECT_EQ(signedWord(plant.image, Internal), 500);
    EXPECT_DOUBLE_EQ(plant.model.state().internal, 50.0);
    EXPECT_EQ(signedWord(plant.image, SetPoint), 600);
    EXPECT_DOUBLE_EQ(plant.model.state().setPoint, 60.0);
}

TEST(PlantHandWritten, FlowWinsOverAPressureWrittenWithIt)
{
    Plant plant;
    putWord(plant.image, Flow, 60);
    putWord(plant.image, Pressure, 100);
    plant.run(0.1);
    EXPECT_NEAR(plant.model.state().flow, 6.0 * std::exp(-0.05), 1e-9);
    EXPECT_EQ(plant.image.word(Pressure), tenthsOf(plant.model.state().pressure));
}

TEST(PlantHandWritten, AWordWithoutARoleIsTheTestersAlone)
{
    PlantConfig config;
    config.roles.pressure = -1;
    Plant plant(config);
    putWord(plant.image, Pressure, 77);
    plant.model.setRunning(true);
    plant.run(10.0);
    EXPECT_EQ(plant.image.word(Pressure), 77);
    EXPECT_NEAR(plant.model.state().pressure, 2.5 * std::pow(plant.model.state().flow / 12.0, 2),
                1e-9);
    EXPECT_EQ(plant.image.word(Flow), tenthsOf(plant.model.state().flow));
}

// Ambient and nominal values put the state anywhere in one tick (lags of 0).
TEST(PlantRegisters, RoundToTheNearestTenthAndClampToTheRegister)
{
    const struct {
        double ambient;
        int word;
    } temperatures[] = {
        {20.04,   200   },
        {20.06,   201   },
        {-20.04,  -200  },
        {-20.06,  -201  },
        {3276.7,  32767 },
        {3276.74, 32767 },
        {5000.0,  32767 },
        {-3276.8, -32768},
        {-5000.0, -32768},
    };
    for (const auto &row : temperatures) {
        PlantConfig config;
        config.parameters.tauAmbient = 0.0;
        config.parameters.ambient = row.ambient;
        Plant plant(config);
        plant.run(0.1);
        EXPECT_EQ(signedWord(plant.image, Internal), row.word) << row.ambient;
        EXPECT_EQ(signedWord(plant.image, Process), row.word) << row.ambient;
    }

    const struct {
        double flow, pressure;
        int flowWord, pressureWord;
    } circulation[] = {
        {12.34,  2.56,    123,   26   },
        {6553.5, 6553.5,  65535, 65535},
        {7000.0, 10000.0, 65535, 65535},
    };
    for (const auto &row : circulation) {
        PlantConfig config;
        config.parameters.tauFlow = 0.0;
        config.parameters.nominalFlow = row.flow;
        config.parameters.nominalPressure = row.pressure;
        Plant plant(config);
        plant.model.setRunning(true);
        plant.run(0.1);
        EXPECT_EQ(plant.image.word(Flow), row.flowWord) << row.flow;
        EXPECT_EQ(plant.image.word(Pressure), row.pressureWord) << row.pressure;
    }
}

// Noise around no flow goes below 0 half the time: the register shows 0, never a wrapped word.
TEST(PlantRegisters, FlowClampsAtZero)
{
    PlantConfig config;
    config.parameters.noiseFlow = 1.0;
    Plant plant(config);
    int zeros = 0;
    for (long k = 1; k <= 400; ++k) {
        plant.run(plant.at(k));
        EXPECT_LE(plant.image.word(Flow), 60) << k;
        zeros += plant.image.word(Flow) == 0;
    }
    EXPECT_GT(zeros, 120);
    EXPECT_LT(zeros, 280);
}

PlantConfig noisy(std::uint32_t seed)
{
    PlantConfig config;
    config.parameters.noiseTemperature = 0.3;
    config.parameters.noiseFlow = 0.2;
    config.parameters.noisePressure = 0.1;
    config.parameters.noiseSeed = seed;
    return config;
}

// Ten seconds of warming from a start, tick by tick: every word register at every tick.
std::vector<std::vector<std::uint16_t>> warmUp(Plant &plant)
{
    std::vector<std::vector<std::uint16_t>> words;
    plant.model.acceptSetPoint(800);
    plant.model.setRunning(true);
    for (long k = 1; k <= 100; ++k) {
        plant.run(plant.at(k));
        words.push_back(wordsOf(plant.image));
    }
    return words;
}

TEST(PlantNoise, ReproducibleWithItsSeedAndNeverInTheState)
{
    Plant first(noisy(7)), again(noisy(7)), other(noisy(8)), quiet;
    const auto firstWords = warmUp(first);
    EXPECT_EQ(warmUp(again), firstWords);
    EXPECT_NE(warmUp(other), firstWords);
    warmUp(quiet);
    // Noisy words are not mistaken for words written by hand: the state is the quiet one's.
    for (const Plant *plant : {&first, &other}) {
        EXPECT_EQ(plant->model.state().internal, quiet.model.state().internal);
        EXPECT_EQ(plant->model.state().process, quiet.model.state().process);
        EXPECT_EQ(plant->model.state().flow, quiet.model.state().flow);
        EXPECT_EQ(plant->model.state().pressure, quiet.model.state().pressure);
    }
    // A new start replays the same noise.
    first.model.startFrom(first.image);
    Plant replay(noisy(7));
    replay.image = first.image;
    replay.model.startFrom(replay.image);
    EXPECT_EQ(warmUp(first), warmUp(replay));
}

// The register shows the state plus noise of the deviation asked for, in degrees.
TEST(PlantNoise, HasTheDeviationAskedFor)
{
    PlantConfig config;
    config.parameters.noiseTemperature = 0.5;
    Plant plant(config);
    double sum = 0.0, squares = 0.0;
    const int n = 4000;
    for (long k = 1; k <= n; ++k) {
        plant.run(plant.at(k));
        const double error = signedWord(plant.image, Internal) / 10.0 - 20.0;
        sum += error;
        squares += error * error;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.05);
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 0.5, 0.05);
    EXPECT_EQ(signedWord(plant.image, SetPoint), 200); // no noise on the set point
}

// With only the flow noisy, the flow shows one draw per tick of the seeded generator and the
// other words show the state exactly: a quantity without noise draws nothing.
TEST(PlantNoise, ZeroNoiseDrawsNothing)
{
    PlantConfig config;
    config.parameters.noiseFlow = 0.3;
    config.parameters.noiseSeed = 5;
    Plant plant(config), quiet;
    std::mt19937 generator(5);
    std::normal_distribution<double> gauss;
    plant.model.setRunning(true);
    quiet.model.setRunning(true);
    for (long k = 1; k <= 200; ++k) {
        plant.run(plant.at(k));
        quiet.run(quiet.at(k));
        const double flow = plant.model.state().flow;
        EXPECT_EQ(plant.image.word(Flow), std::max(0L, tenthsOf(flow + 0.3 * gauss(generator))))
            << k;
        for (const int word : {Internal, Process, SetPoint, Pressure})
            EXPECT_EQ(plant.image.word(word), quiet.image.word(word)) << k;
    }
}

PlantConfig overTemperature(double limit, int input)
{
    PlantConfig config;
    config.alarms.overTemperature.enabled = true;
    config.alarms.overTemperature.limit = limit;
    config.alarms.overTemperature.input = input;
    return config;
}

// Warming past the limit and cooling below it, tick by tick.
TEST(PlantAlarms, OverTemperatureFollowsTheProcess)
{
    Plant plant(overTemperature(50.0, 3));
    plant.model.acceptSetPoint(800);
    plant.model.setRunning(true);
    int changes = 0;
    bool before = false;
    for (long k = 1; k <= 12000; ++k) {
        if (k == 2000)
            plant.model.setRunning(false);
        plant.run(plant.at(k));
        const bool over = plant.model.state().process > 50.0;
        ASSERT_EQ(plant.image.flag(3), over ? 1 : 0) << k;
        changes += over != before;
        before = over;
    }
    EXPECT_EQ(changes, 2);
}

TEST(PlantAlarms, OverTemperatureWritesOnlyWhenItsConditionChanges)
{
    // Starting above the limit raises at the first tick.
    Plant hot(overTemperature(50.0, 1), 60.0, 60.0);
    hot.run(0.1);
    EXPECT_EQ(hot.image.flag(1), 1);
    // At the limit is not above it.
    PlantConfig still = overTemperature(50.0, 1);
    still.parameters.ambient = 50.0;
    Plant atLimit(still, 50.0, 50.0);
    atLimit.run(10.0);
    EXPECT_EQ(atLimit.model.state().process, 50.0);
    EXPECT_EQ(atLimit.image.flag(1), 0);

    // Below the limit a flag raised by hand stays; above it, one cleared by hand stays.
    Plant plant(overTemperature(50.0, 1));
    putFlag(plant.image, 1, 1);
    plant.model.acceptSetPoint(800);
    plant.model.setRunning(true);
    plant.run(30.0);
    EXPECT_EQ(plant.image.flag(1), 1);
    putWord(plant.image, Process, 550);
    plant.run(30.1);
    EXPECT_EQ(plant.image.flag(1), 1);
    putFlag(plant.image, 1, 0);
    plant.run(60.0);
    EXPECT_EQ(plant.image.flag(1), 0);
    // The next change of the condition writes again.
    putWord(plant.image, Process, 400);
    plant.run(60.1);
    putFlag(plant.image, 1, 1);
    plant.run(60.2);
    EXPECT_EQ(plant.image.flag(1), 1);
    putWord(plant.image, Process, 0);
    plant.run(60.3);
    EXPECT_EQ(plant.image.flag(1), 1); // was already clear for the rule: nothing written
}

PlantConfig lowFlow(double delay)
{
    PlantConfig config;
    config.parameters.nominalFlow = 4.0; // never reaches the limit: low whenever running
    config.alarms.lowFlow.enabled = true;
    config.alarms.lowFlow.below = 6.0;
    config.alarms.lowFlow.delaySeconds = delay;
    config.alarms.lowFlow.input = 7;
    return config;
}

// Started at 1.0 s: the tick at which the input is first raised.
TEST(PlantAlarms, LowFlowDelayIsHonouredToTheTick)
{
    const struct {
        double delay;
        long tick;
    } rows[] = {
        {0.0,  11 },
        {0.05, 11 },
        {0.1,  11 },
        {0.15, 12 },
        {5.0,  60 },
        {5.01, 61 },
        {30.0, 310},
    };
    for (const auto &row : rows) {
        Plant plant(lowFlow(row.delay));
        plant.run(1.0);
        plant.model.setRunning(true);
        long raised = 0;
        for (long k = 11; k <= 400 && raised == 0; ++k) {
            plant.run(plant.at(k));
            if (plant.image.flag(7) == 1)
                raised = k;
        }
        EXPECT_EQ(raised, row.tick) << row.delay;
    }
}

TEST(PlantAlarms, LowFlowClearsOnRecoveryOrStopAndNeedsAnUnbrokenSpell)
{
    Plant plant(lowFlow(5.0));
    plant.run(1.0);
    EXPECT_EQ(plant.image.flag(7), 0); // stopped: no alarm
    plant.model.setRunning(true);
    plant.run(6.0);
    EXPECT_EQ(plant.image.flag(7), 1);
    plant.model.setRunning(false);
    plant.run(6.1);
    EXPECT_EQ(plant.image.flag(7), 0);

    // Restarted at 6.1; at 9.0 the flow is pushed to 10.0 L/min and is back below 6.0 from 11.2.
    plant.model.setRunning(true);
    plant.run(9.0);
    putWord(plant.image, Flow, 100);
    plant.run(16.0); // more than 5 s low since 6.1, but broken
    EXPECT_EQ(plant.image.flag(7), 0);
    plant.run(16.1);
    EXPECT_EQ(plant.image.flag(7), 1);

    // Recovery clears at once.
    putWord(plant.image, Flow, 100);
    plant.run(16.2);
    EXPECT_EQ(plant.image.flag(7), 0);
}

// The model writes only its role words and its rules' inputs; a rule naming a byte that is no
// alarm input does nothing. Checked with the rules raised (60 s warming) and cleared (cooled).
TEST(PlantAlarms, InputsNotOwnedByARuleAreLeftAlone)
{
    PlantConfig ruled = lowFlow(1.0);
    ruled.alarms.overTemperature = overTemperature(30.0, 3).alarms.overTemperature;
    const PlantConfig bare, stray = overTemperature(30.0, 40);
    const std::vector<int> none, both = {3, 7};
    const struct {
        PlantConfig config;
        std::vector<int> raisedWarm;
    } rows[] = {
        {bare,  none},
        {ruled, both},
        {stray, none}
    };
    for (const auto &row : rows) {
        Plant plant(row.config);
        for (const int input : {1, 2, 6, 8})
            putFlag(plant.image, input, 1);
        const InstrumentImage start = plant.image;
        plant.model.acceptSetPoint(800);
        plant.model.setRunning(true);
        for (const bool warm : {true, false}) {
            plant.run(warm ? 60.0 : 1200.0);
            plant.model.setRunning(false);
            std::vector<int> flagsChanged;
            for (const ImageChange &change : plant.image.changesSince(start)) {
                if (change.area == ImageChange::Flag)
                    flagsChanged.push_back(change.index);
                else
                    EXPECT_TRUE(change.index == Internal || change.index == Process ||
                                change.index == SetPoint || change.index == Flow ||
                                change.index == Pressure)
                        << change.index;
            }
            EXPECT_EQ(flagsChanged, warm ? row.raisedWarm : std::vector<int>()) << warm;
        }
    }
}

TEST(PlantTime, AdvanceToRunsWholeTicksOnlyForward)
{
    Plant plant;
    plant.model.acceptSetPoint(800);
    plant.model.setRunning(true);
    plant.run(0.3); // 0.3 / 0.1 is just below 3 in doubles
    EXPECT_DOUBLE_EQ(plant.model.state().seconds, 0.3);
    plant.run(10.0);
    const PlantState at10 = plant.model.state();
    const auto words = wordsOf(plant.image);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const double t : {5.0, 0.0, -1.0, 10.0, 10.05, nan, infinity}) {
        plant.run(t);
        EXPECT_DOUBLE_EQ(plant.model.state().seconds, 10.0) << t;
        EXPECT_EQ(plant.model.state().internal, at10.internal) << t;
        EXPECT_EQ(wordsOf(plant.image), words) << t;
    }
    plant.run(10.1);
    EXPECT_DOUBLE_EQ(plant.model.state().seconds, 10.1);
    EXPECT_NE(plant.model.state().internal, at10.internal);

    // Plant time is a tick count: no drift after ten minutes of ticks taken one by one.
    Plant ticked;
    for (long k = 1; k <= 6000; ++k)
        ticked.run(ticked.at(k));
    EXPECT_EQ(ticked.model.state().seconds, 600.0);
}

// tickDue answers what advanceTo would do, at every microsecond around each tick, whatever
// the tick (0.03 s is not exact in doubles).
TEST(PlantTime, TickDueAgreesWithAdvanceTo)
{
    for (const double tick : {0.1, 0.03, 0.25}) {
        PlantConfig config;
        config.parameters.tickSeconds = tick;
        Plant plant(config);
        for (long k = 1; k <= 40; ++k) {
            const std::int64_t boundary = std::llround(static_cast<double>(k) * tick * 1e6);
            for (std::int64_t micros = boundary - 3; micros <= boundary + 3; ++micros) {
                Plant advanced = plant;
                advanced.run(static_cast<double>(micros) / 1e6);
                const bool ticked = advanced.model.state().seconds != plant.model.state().seconds;
                EXPECT_EQ(plant.model.tickDue(micros), ticked) << tick << " s, " << micros;
            }
            plant.run(plant.at(k));
        }
    }
}

// A span run at once gives what its ticks one by one give, whatever the lags and the tick,
// running or stopped; and a year of plant time costs about one tick.
TEST(PlantTime, ALeapGivesWhatTheTicksGive)
{
    const struct {
        double tick, tauInternal, tauProcess;
        bool running;
    } cases[] = {
        {0.1,  30.0, 90.0, true },
        {0.01, 30.0, 30.0, true }, // equal lags: the process's sum takes its limit
        {1.0,  5.0,  90.0, true },
        {0.25, 30.0, 90.0, false},
        {0.1,  0.0,  90.0, true }, // a lag of 0 reaches its target in one tick
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "tick " << c.tick << ", taus " << c.tauInternal
                                        << " and " << c.tauProcess << ", running " << c.running);
        PlantConfig config;
        config.parameters.tickSeconds = c.tick;
        config.parameters.tauInternal = c.tauInternal;
        config.parameters.tauProcess = c.tauProcess;
        Plant leaping(config, 20.0, 35.0, 3.0);
        Plant ticking(config, 20.0, 35.0, 3.0);
        for (Plant *plant : {&leaping, &ticking}) {
            plant->model.acceptSetPoint(800);
            plant->model.setRunning(c.running);
        }
        const long ticks = 2500;
        leaping.run(leaping.at(ticks));
        for (long k = 1; k <= ticks; ++k)
            ticking.run(ticking.at(k));
        const PlantState &a = leaping.model.state();
        const PlantState &b = ticking.model.state();
        EXPECT_EQ(a.seconds, b.seconds);
        EXPECT_NEAR(a.internal, b.internal, 1e-9);
        EXPECT_NEAR(a.process, b.process, 1e-9);
        EXPECT_NEAR(a.flow, b.flow, 1e-9);
        EXPECT_NEAR(a.pressure, b.pressure, 1e-9);
        EXPECT_EQ(wordsOf(leaping.image), wordsOf(ticking.image));
    }
    Plant year;
    year.model.acceptSetPoint(800);
    year.model.setRunning(true);
    year.run(365.0 * 86400.0);
    EXPECT_DOUBLE_EQ(year.model.state().seconds, 365.0 * 86400.0);
    EXPECT_NEAR(year.model.state().process, 80.0, 1e-9);
    EXPECT_EQ(year.model.worstSteps(2 * 365.0 * 86400.0), 0);
}

// An observer that records the states it is told of, keeping `kept` seconds tick by tick and
// `bucketed` seconds before those in buckets of `ticks`.
struct Recorder : TickObserver {
    Recorder(double keptFor, double bucketedFor = 0.0, std::int64_t bucketWidth = 1)
        : kept(keptFor), bucketed(bucketedFor), ticks(bucketWidth)
    {}
    void ticked(const PlantState &state, const InstrumentImage &) override
    {
        states.push_back(state);
    }
    double keptSeconds() const override { return kept; }
    double bucketedSeconds() const override { return bucketed; }
    std::int64_t bucketTicks() const override { return ticks; }

    double kept, bucketed;
    std::int64_t ticks;
    std::vector<PlantState> states;
};

// An observer that keeps the last 30 s sees each of their ticks, the first of them in the state
// an advance straight to it gives; the ticks before them are leapt over unseen.
TEST(PlantTime, AnObserverSeesEveryTickItKeeps)
{
    Recorder kept(30.0);
    Plant leaping, direct;
    for (Plant *plant : {&leaping, &direct}) {
        plant->model.acceptSetPoint(800);
        plant->model.setRunning(true);
    }
    const double end = 86400.0;
    leaping.model.advanceTo(end, leaping.image, &kept);
    ASSERT_GE(kept.states.size(), 300u);
    EXPECT_LE(kept.states.size(), 302u);
    EXPECT_DOUBLE_EQ(kept.states.back().seconds, end);
    for (std::size_t i = 1; i < kept.states.size(); ++i)
        EXPECT_NEAR(kept.states[i].seconds - kept.states[i - 1].seconds, 0.1, 1e-6);
    const double firstSeen = kept.states.front().seconds;
    direct.run(firstSeen);
    EXPECT_NEAR(direct.model.state().process, kept.states.front().process, 1e-9);
    EXPECT_NEAR(direct.model.state().flow, kept.states.front().flow, 1e-9);
}

} // namespace

// An observer that keeps buckets before its last ticks sees, of each bucket in that span, the
// first and the last tick and no other; each state seen is the one an advance straight to it
// gives, and the kept ticks follow one by one.
TEST(PlantTime, AnObserverOfBucketsSeesEachBucketsFirstAndLastTick)
{
    Recorder seen(10.0, 60.0, 18);
    Plant leaping;
    leaping.model.acceptSetPoint(800);
    leaping.model.setRunning(true);
    const double end = 86400.0;
    leaping.model.advanceTo(end, leaping.image, &seen);
    ASSERT_FALSE(seen.states.empty());
    EXPECT_DOUBLE_EQ(seen.states.back().seconds, end);
    const double tick = leaping.model.config().parameters.tickSeconds;
    const long lastTick = std::lround(end / tick);
    std::size_t bucketed = 0, kept = 0;
    for (std::size_t i = 0; i < seen.states.size(); ++i) {
        const long k = std::lround(seen.states[i].seconds / tick);
        if (lastTick - k <= 100) {
            if (kept++ > 0) {
                EXPECT_EQ(k - std::lround(seen.states[i - 1].seconds / tick), 1) << "tick " << k;
            }
            continue;
        }
        ++bucketed;
        EXPECT_GE(lastTick - k, 100);
        EXPECT_LE(lastTick - k, 101 + 600) << "tick " << k << ": before the buckets' span";
        // The span's first tick may fall anywhere in its bucket; the others are its ends.
        if (i > 0) {
            EXPECT_TRUE(k % 18 == 0 || k % 18 == 17) << "tick " << k;
        }
    }
    EXPECT_GE(kept, 100u);
    EXPECT_NEAR(static_cast<double>(bucketed), 600.0 / 18.0 * 2.0, 3.0);
    for (const std::size_t i : {std::size_t(0), seen.states.size() / 3, seen.states.size() / 2}) {
        Plant direct;
        direct.model.acceptSetPoint(800);
        direct.model.setRunning(true);
        direct.run(seen.states[i].seconds);
        EXPECT_NEAR(direct.model.state().internal, seen.states[i].internal, 1e-9);
        EXPECT_NEAR(direct.model.state().process, seen.states[i].process, 1e-9);
        EXPECT_NEAR(direct.model.state().flow, seen.states[i].flow, 1e-9);
    }
}
