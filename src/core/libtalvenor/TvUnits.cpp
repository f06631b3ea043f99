// TvUnits.cpp --
//
// Units of the core library: a table of units, each with its kind and its
// value in the kind's base unit (scale and offset, for temperatures).
// Conversions go through the base unit.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "talvenor.h"

namespace {

// Looks up units by name, lists the compatible ones and converts a value written with its units,
// such as "2.5 cm". A conversion splits the text into number and units, finds both units in one
// constant table, checks that their kinds agree, then goes to the base unit and out again. Nothing
// is kept between calls, so they can come in any order.
struct Unit {
    const char *name;
    const char *kind;
    double scale;   // base value of one unit
    double offset;  // base value of the unit's zero
};

// Within a kind, the rows are in the order the compatible units are listed.
constexpr Unit kUnits[] = {
    {"m", "length", 1, 0},
    {"km", "length", 1e3, 0},
    {"cm", "length", 1e-2, 0},
    {"mm", "length", 1e-3, 0},
    {"um", "length", 1e-6, 0},
    {"nm", "length", 1e-9, 0},
    {"A", "length", 1e-10, 0},
    {"in", "length", 0.0254, 0},
    {"ft", "length", 0.3048, 0},
    {"yd", "length", 0.9144, 0},
    {"mi", "length", 1609.344, 0},
    {"kg", "mass", 1, 0},
    {"g", "mass", 1e-3, 0},
    {"mg", "mass", 1e-6, 0},
    {"ug", "mass", 1e-9, 0},
    {"t", "mass", 1e3, 0},
    {"lb", "mass", 0.45359237, 0},
    {"oz", "mass", 0.028349523125, 0},
    {"s", "time", 1, 0},
    {"ms", "time", 1e-3, 0},
    {"us", "time", 1e-6, 0},
    {"ns", "time", 1e-9, 0},
    {"ps", "time", 1e-12, 0},
    {"min", "time", 60, 0},
    {"h", "time", 3600, 0},
    {"d", "time", 86400, 0},
    {"K", "temperature", 1, 0},
    {"C", "temperature", 1, 273.15},
    {"F", "temperature", 5.0 / 9.0, 459.67 * 5.0 / 9.0},
    {"Pa", "pressure", 1, 0},
    {"kPa", "pressure", 1e3, 0},
    {"MPa", "pressure", 1e6, 0},
    {"GPa", "pressure", 1e9, 0},
    {"bar", "pressure", 1e5, 0},
    {"mbar", "pressure", 1e2, 0},
    {"atm", "pressure", 101325, 0},
    {"torr", "pressure", 101325.0 / 760.0, 0},
    {"psi", "pressure", 6894.757293168361, 0},
    {"J", "energy", 1, 0},
    {"kJ", "energy", 1e3, 0},
    {"MJ", "energy", 1e6, 0},
    {"eV", "energy", 1.602176634e-19, 0},
    {"keV", "energy", 1.602176634e-16, 0},
    {"cal", "energy", 4.184, 0},
    {"kcal", "energy", 4184, 0},
    {"W", "power", 1, 0},
    {"mW", "power", 1e-3, 0},
    {"kW", "power", 1e3, 0},
    {"MW", "power", 1e6, 0},
    {"Hz", "frequency", 1, 0},
    {"kHz", "frequency", 1e3, 0},
    {"MHz", "frequency", 1e6, 0},
    {"GHz", "frequency", 1e9, 0},
    {"rad", "angle", 1, 0},
    {"deg", "angle", M_PI / 180.0, 0},
    {"V", "voltage", 1, 0},
    {"mV", "voltage", 1e-3, 0},
    {"kV", "voltage", 1e3, 0},
};

// The match is exact and case counts: "mW" and "MW" are different rows. An empty name matches no
// row. The result points into the constant table, so it stays valid and is not to be freed.
const Unit *FindUnit(const std::string &name)
{
    for (const Unit &u : kUnits) {
        if (name == u.name) {
            return &u;
        }
    }
    return nullptr;
}

std::string Trimmed(const std::string &text)
{
    size_t start = 0, end = text.size();
    // isspace takes only unsigned char values and EOF, and a plain char can be negative for bytes
    // beyond ASCII, hence the cast.
    while (start < end && isspace(static_cast<unsigned char>(text[start]))) {
        start++;
    }
    // Stopping at start gives an empty string for text that is all blanks, instead of a length
    // below zero.
    while (end > start && isspace(static_cast<unsigned char>(text[end - 1]))) {
        end--;
    }
    return text.substr(start, end - start);
}

// Twelve significant digits hide the rounding of the scale factors.
std::string FormatNumber(double value)
{
    char text[64];
    snprintf(text, sizeof(text), "%.12g", value);
    return text;
}

} // namespace

// UNITS are trimmed even when they turn out unknown, while TYPE and LIST change only on success.
// The list includes the unit itself: "C" gives K, C, F.
int TvUnits::validate(std::string &units, std::string &type, std::vector<std::string> *list)
{
    units = Trimmed(units);
    const Unit *u = FindUnit(units);
    if (u == nullptr) {
        return 1;
    }
    type = u->kind;
    if (list != nullptr) {
        list->clear();
        for (const Unit &other : kUnits) {
            if (strcmp(other.kind, u->kind) == 0) {
                list->push_back(other.name);
            }
        }
    }
    return 0;
}

std::string TvUnits::convert(const std::string &value, const std::string &to, int showUnits, int *error)
{
    *error = 1;
    std::string units;
    double number;
    if (unitSlice(value, units, number) != 0) {
        return "bad value \"" + value + "\": should be a real number with units";
    }
    const Unit *from = FindUnit(units);
    if (from == nullptr) {
        return "bad units \"" + units + "\" in value \"" + value + "\"";
    }
    // With no target given the value still passes through the base unit and back, which normalizes
    // its text: "2.50 cm" becomes 2.5.
    const Unit *target = from;
    std::string toUnits = Trimmed(to);
    if (!toUnits.empty()) {
        target = FindUnit(toUnits);
        if (target == nullptr) {
            return "bad units \"" + toUnits + "\"";
        }
        if (strcmp(target->kind, from->kind) != 0) {
            return "can't convert " + std::string(from->kind) + " \"" + units + "\" to " + target->kind +
                   " \"" + toUnits + "\"";
        }
    }
    // For 212 F to C: (212 + 459.67) * 5/9 gives 373.15 K, and (373.15 - 273.15) / 1 gives 100.
    // The offset is in base units, so it is added after scaling here and taken off before dividing
    // below.
    double base = number * from->scale + from->offset;
    double result = (base - target->offset) / target->scale;
    *error = 0;
    std::string text = FormatNumber(result);
    if (showUnits) {
        text += target->name;
    }
    return text;
}

// strtod skips leading blanks and stops at the first character that cannot continue the number:
// "2.5 cm" gives 2.5 and "cm", and "5eV" gives 5 and "eV" because an e without digits is no
// exponent. Without a number, VALUE is 0 and UNITS get the whole trimmed text.
int unitSlice(const std::string &text, std::string &units, double &value)
{
    const char *start = text.c_str();
    char *end = nullptr;
    value = strtod(start, &end);
    if (end == start) {
        value = 0;
        units = Trimmed(text);
        return 1;
    }
    units = Trimmed(std::string(end));
    return 0;
}

void list2str(const std::vector<std::string> &list, std::string &text)
{
    text.clear();
    for (size_t i = 0; i < list.size(); i++) {
        if (i > 0) {
            text += ' ';
        }
        text += list[i];
    }
}
