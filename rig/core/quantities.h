// The plant's five quantities, one row each: the key every JSON of the rig writes and reads
// them by (the snapshot, the history, the recording, a scenario's roles), the one name `show`,
// the snapshot and the page give each, its unit, its register scale and whether its word is
// signed. The register map, the plant's image writes, the history and its CSV, the snapshot,
// the recording and the scenario reader all take them from here; the page and the Python client
// take them from the snapshot.
#ifndef TESMORA_QUANTITIES_H
#define TESMORA_QUANTITIES_H

#include <cstdint>
#include <string>

namespace quantity {
enum Index : int { Internal, Process, SetPoint, Flow, Pressure, Count };
}

struct QuantityRow {
    const char *key;  // "set_point"
    const char *name; // "set point in effect"
    const char *unit; // "C"
    int decimals;     // the register holds the value times 10^decimals
    bool isSigned;    // the word is two's complement (-32768 to 32767), else 0 to 65535
};

extern const QuantityRow quantities[quantity::Count];

// The register's counts per unit: 10 for tenths.
int scaleOf(const QuantityRow &row);
// The word's value as a count: -41 for 65495 when signed.
std::int32_t countOf(const QuantityRow &row, std::uint16_t word);
// A value in units as the word that shows it: rounded, clamped to the register.
std::uint16_t wordOf(const QuantityRow &row, double value);
// The CSV column: the key and the unit, "internal_c", "flow_l_min".
std::string csvColumn(const QuantityRow &row);
// A count exactly as a decimal in units: -41 is "-4.1".
std::string countText(const QuantityRow &row, std::int32_t count);

#endif
