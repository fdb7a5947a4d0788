#include "core/register_map.h"

#include <algorithm>
#include <iterator>

namespace registers {

bool isAlarmInput(int flag)
{
    return std::find(std::begin(alarmInputs), std::end(alarmInputs), flag) != std::end(alarmInputs);
}

const Quantity quantities[] = {
    {"internal", "internal temperature", "C"    },
    {"process",  "process temperature",  "C"    },
    {"setPoint", "set point in effect",  "C"    },
    {"flow",     "flow",                 "L/min"},
    {"pressure", "pressure",             "bar"  },
};

const Named named[] = {
    {false, alarmInputs[0],      "alarm input 1",                      false},
    {false, alarmInputs[1],      "alarm input 2",                      false},
    {false, alarmInputs[2],      "alarm input 3",                      false},
    {false, alarmInputs[3],      "alarm input 6",                      false},
    {false, alarmInputs[4],      "alarm input 7",                      false},
    {false, alarmInputs[5],      "alarm input 8",                      false},
 // The markers of the commands, in the plug-in's command order.
    {false, 20,                  "STR1 seen",                          true },
    {false, 21,                  "STP1 seen",                          true },
    {false, 22,                  "RTV1 seen",                          true },
    {false, 23,                  "RTI1 seen",                          true },
    {false, 24,                  "RFV1 seen",                          true },
    {false, 25,                  "RPV1 seen",                          true },
    {false, SetPointSeen,        "SET1 seen",                          true },
    {false, 27,                  "RTS1 seen",                          true },
    {false, 28,                  "RAM1 seen",                          true },
    {false, 29,                  "ERR1 seen",                          true },
    {false, StartRequest,        "start request",                      true },
    {false, StopRequest,         "stop request",                       true },
    {false, OnlineSwitch,        "online switch",                      false},
    {true,  InternalTemperature, "internal temperature (RTI1), 0.1 C", false},
    {true,  ProcessTemperature,  "process temperature (RTV1), 0.1 C",  false},
    {true,  Pressure,            "pressure (RPV1), 0.1 bar",           false},
    {true,  Flow,                "flow (RFV1), 0.1 L/min",             false},
    {true,  SetPointWritten,     "set point written (SET1), 0.1 C",    false},
    {true,  SetPointInEffect,    "set point in effect (RTS1), 0.1 C",  false},
};

const char *nameOf(bool isWord, int index)
{
    for (const Named &entry : named)
        if (entry.isWord == isWord && entry.index == index)
            return entry.name;
    return nullptr;
}

} // namespace registers
