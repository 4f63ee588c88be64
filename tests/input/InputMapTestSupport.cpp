/*
 * Finds one setting of a compiled PlayerInputMap by its language name, so a test can walk a table
 * of names and numbers without naming struct members. A call copies the listed settings into a
 * local table as doubles and scans it for the name, and a name outside the table throws.
 */
#include "InputMapTestSupport.h"

#include <stdexcept>
#include <string>

namespace inputtest {

double SettingValue(const PlayerInputMap& m, std::string_view name)
{
    struct Field {
        std::string_view name;
        double value;
    };
    // The generic lambda takes bools, integers and floats alike and the cast brings them to one
    // type, so true becomes 1.0.
    auto F = [](std::string_view name, auto value) { return Field{name, static_cast<double>(value)}; };
    const Field fields[] = {
        F("count", m.count), F("autocenter0", m.autocenter0), F("autocenter1", m.autocenter1),
        F("sendthumb0", m.sendthumb0), F("senddpad0", m.senddpad0), F("tapandhold", m.tapandhold),
        F("tapandswipe", m.tapandswipe), F("mouseboost", m.mouseboost), F("onlyifpressed", m.onlyifpressed),
        F("mousetrackingspeed", m.mousetrackingspeed), F("touchscaling", m.touchscaling),
        F("diagonals", m.diagonals), F("stickykeys", m.stickykeys), F("flipanaloguex", m.flipanaloguex),
        F("flipanaloguey", m.flipanaloguey), F("forceanalogue", m.forceanalogue), F("separatedpad", m.separatedpad),
        F("separatetriggers", m.separatetriggers), F("analoguexscale", m.analoguexscale),
        F("analogueyscale", m.analogueyscale), F("analogueleftdeadzone", m.analogueleftdeadzone),
        F("analoguerightdeadzone", m.analoguerightdeadzone), F("initialstart", m.initialstart),
        F("autojoystick", m.autojoystick), F("autoanalogue", m.autoanalogue), F("autocoinstart", m.autocoinstart),
        F("automapfire", m.automapfire), F("autocursorjoy", m.autocursorjoy), F("autowsadcursor", m.autowsadcursor),
        F("autowsadjoy", m.autowsadjoy), F("shifttoggles", m.shifttoggles),
    };
    for (const auto& field : fields)
        if (field.name == name)
            return field.value;
    // Throwing fails the test with the misspelt name in the message, where a default of 0 could
    // pass for a setting that is off.
    throw std::invalid_argument("unknown setting " + std::string(name));
}

}  // namespace inputtest
