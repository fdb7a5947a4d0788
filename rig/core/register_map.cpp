/*
 * Names the instrument's flags and words for the screens and finds a name by its kind and index.
 * The longer names are composed at start-up from the quantity and command tables, so units and
 * command words are not spelled twice. The lookup table then holds bare pointers into those
 * strings, which must therefore be defined above it and never change.
 */
#include "core/register_map.h"

#include "core/quantities.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace registers {

namespace {

// "internal temperature (RTI1), 0.1 C": what the word shows, the command that reads or writes
// it, and one count of it in the quantity's unit.
std::string wordName(const char *shows, const char *command, quantity::Index q)
{
    // Printing a count of 1 gives the register's resolution, "0.1" for one decimal, so the text
    // follows the row's decimals.
    return std::string(shows) + " (" + command + "), " + countText(quantities[q], 1) + " " +
           quantities[q].unit;
}

// These strings must stay above the table: objects in one source file are initialised in the order
// of their definitions, and the table takes their c_str().
const std::string internalName =
    wordName(quantities[quantity::Internal].name, "RTI1", quantity::Internal);
const std::string processName =
    wordName(quantities[quantity::Process].name, "RTV1", quantity::Process);
const std::string pressureName =
    wordName(quantities[quantity::Pressure].name, "RPV1", quantity::Pressure);
const std::string flowName = wordName(quantities[quantity::Flow].name, "RFV1", quantity::Flow);
// SetPointWritten and SetPointInEffect share one quantity row, so this name spells out its own
// text to keep the two words apart.
const std::string setPointWrittenName = wordName("set point written", "SET1", quantity::SetPoint);
const std::string setPointName =
    wordName(quantities[quantity::SetPoint].name, "RTS1", quantity::SetPoint);

// "STR1 seen": a command's marker.
std::string seen(int command)
{
    // `command` is a position in `commands`, not a marker flag: 0 gives "STR1 seen".
    return std::string(commands[command].word) + " seen";
}
const std::string markerNames[] = {seen(0), seen(1), seen(2), seen(3), seen(4),
                                   seen(5), seen(6), seen(7), seen(8), seen(9)};
// A command added to the header without its marker name here stops the build.
static_assert(sizeof markerNames / sizeof markerNames[0] == sizeof commands / sizeof commands[0],
              "a marker name for every command");

} // namespace

bool isAlarmInput(int flag)
{
    // A search rather than a range test, as the inputs are not contiguous: flag 3 is one, flags 4
    // and 5 are not, flag 6 is.
    return std::find(std::begin(alarmInputs), std::end(alarmInputs), flag) != std::end(alarmInputs);
}

// The number of rows must equal the bound of 25 declared in the header, or the definition does not
// compile. The columns are kind, index, name and whether the plug-in sets the flag and the host
// clears it.
const Named named[] = {
    {false, alarmInputs[0],      "alarm input 1",             false},
    {false, alarmInputs[1],      "alarm input 2",             false},
    {false, alarmInputs[2],      "alarm input 3",             false},
    {false, alarmInputs[3],      "alarm input 6",             false},
    {false, alarmInputs[4],      "alarm input 7",             false},
    {false, alarmInputs[5],      "alarm input 8",             false},
 // The markers of the commands, in the plug-in's command order.
    {false, commands[0].marker,  markerNames[0].c_str(),      true },
    {false, commands[1].marker,  markerNames[1].c_str(),      true },
    {false, commands[2].marker,  markerNames[2].c_str(),      true },
    {false, commands[3].marker,  markerNames[3].c_str(),      true },
    {false, commands[4].marker,  markerNames[4].c_str(),      true },
    {false, commands[5].marker,  markerNames[5].c_str(),      true },
    {false, commands[6].marker,  markerNames[6].c_str(),      true },
    {false, commands[7].marker,  markerNames[7].c_str(),      true },
    {false, commands[8].marker,  markerNames[8].c_str(),      true },
    {false, commands[9].marker,  markerNames[9].c_str(),      true },
    {false, StartRequest,        "start request",             true },
    {false, StopRequest,         "stop request",              true },
    {false, OnlineSwitch,        "online switch",             false},
    {true,  InternalTemperature, internalName.c_str(),        false},
    {true,  ProcessTemperature,  processName.c_str(),         false},
    {true,  Pressure,            pressureName.c_str(),        false},
    {true,  Flow,                flowName.c_str(),            false},
    {true,  SetPointWritten,     setPointWrittenName.c_str(), false},
    {true,  SetPointInEffect,    setPointName.c_str(),        false},
};

const char *nameOf(bool isWord, int index)
{
    // Kind and index must both match, since flags and words are numbered separately: flag 20 is
    // STR1's marker while word 20 is the set point written.
    for (const Named &entry : named)
        if (entry.isWord == isWord && entry.index == index)
            return entry.name;
    return nullptr;
}

} // namespace registers
