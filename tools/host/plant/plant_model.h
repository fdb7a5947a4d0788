// The plant behind the emulated instrument: a deterministic model of the bath, the process it
// tempers and the circulation, advanced in fixed ticks and shown in the register image.
// Units: seconds, degrees C, L/min, bar, as doubles; the registers hold tenths.
#ifndef TESMORA_PLANT_MODEL_H
#define TESMORA_PLANT_MODEL_H

#include "instrument_image.h"

#include <cstdint>
#include <random>

struct PlantParameters {
    double tickSeconds = 0.1;
    double tauInternal = 30.0; // bath toward the set point in effect, while running [s]
    double tauProcess = 90.0;  // process toward the bath [s]
    double tauFlow = 2.0;      // flow toward nominal (running) or 0 (stopped) [s]
    double tauAmbient = 600.0; // both temperatures toward ambient, while stopped [s]
    double rateLimit = 0.0;    // largest change of the bath temperature [C/s]; 0: none
    double nominalFlow = 12.0; // [L/min]
    double nominalPressure = 2.5; // at nominal flow [bar]
    double ambient = 20.0;        // [C]
    double setPointMin = -40.0;   // a set point is clamped to these limits [C]
    double setPointMax = 150.0;
    // Measurement noise: standard deviations of what the registers show; the state has none.
    double noiseTemperature = 0.0; // [C]
    double noiseFlow = 0.0;        // [L/min]
    double noisePressure = 0.0;    // [bar]
    std::uint32_t noiseSeed = 1;
};

// Which word register shows what; -1 leaves a quantity out of the image.
struct RegisterRoles {
    int internal = 0;  // bath temperature, read by RTI1
    int process = 2;   // process temperature, read by RTV1
    int setPoint = 21; // set point in effect, read by RTS1
    int flow = 6;
    int pressure = 4;
};

// Inputs are named by their flag byte: 1, 2, 3, 6, 7 or 8.
struct OverTemperatureRule {
    bool enabled = false;
    double limit = 0.0; // the input is raised while the process is above it [C]
    int input = 1;
};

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
    double pressure = 0.0;
    double seconds = 0.0; // plant time: ticks done × tick
};

class PlantModel
{
public:
    explicit PlantModel(const PlantConfig &config);

    // Takes temperatures, flow and set point in effect from the image's words (by role), and
    // derives the pressure from the flow; stopped; plant time 0.
    void startFrom(const InstrumentImage &image);

    void setRunning(bool running);
    // The host accepts a set point (tenths, as SET1 wrote it), clamped to the limits.
    void acceptSetPoint(std::int16_t tenths);
    // Shows the state in the role words now, as a tick does (noise included), without
    // advancing; so a set point accepted is read back at once.
    void writeTo(InstrumentImage &image);

    // Runs every whole tick up to plant time `seconds` (a time already passed does nothing).
    // Before each tick a role word that differs from what the model last wrote there has been
    // written by someone else and becomes the state; after it the state goes to the words,
    // rounded to the nearest tenth and clamped to the register (temperatures signed, flow and
    // pressure unsigned), and the alarm rules raise or clear their inputs.
    void advanceTo(double seconds, InstrumentImage &image);

    const PlantState &state() const { return current; }
    const PlantConfig &config() const { return settings; }

private:
    PlantConfig settings;
    PlantState current;
    // ... the words last written, the low-flow timer, the noise generator.
};

#endif
