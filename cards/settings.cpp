/*
 * Keeps the settings within their rules. Repaired raises a port number below the default and
 * replaces line settings that are too short. Mode1FormatFrom accepts the three stored Mode 1
 * values only as a complete and valid set; otherwise it returns Mode1Format's defaults and reports
 * why. Mode1DefaultsNote words that report together with the default values.
 */
#include "settings.h"

#include "numtext.h"

namespace cards {
namespace {

// The highest value accepted for each name, in kMode1Names order: both check bytes up to 0xFF, and
// the marker up to 1.
constexpr std::array<std::int32_t, 3> kMode1Highest = {0xFF, 0xFF, 1};

std::string Join(const std::string &a, std::string_view b)
{
    return a.empty() ? std::string(b) : a + ", " + std::string(b);
}

} // namespace

Settings Repaired(Settings settings)
{
    if (settings.portNumber < kDefaultPortNumber) settings.portNumber = kDefaultPortNumber;
    if (settings.lineSettings.size() < kMinLineSettingsLength)
        settings.lineSettings = std::string(kDefaultLineSettings);
    return settings;
}

Mode1Format Mode1FormatFrom(const std::array<StoredValue, 3> &values, std::string *why)
{
    const Mode1Format defaults;
    std::string reason;
    // refuse writes the reason only when a why pointer was given, and always returns the defaults.
    const auto refuse = [&] {
        if (why) *why = reason;
        return defaults;
    };
    if (why) why->clear();

    std::string missing;
    std::size_t absent = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].kind != StoredValue::Kind::Absent) continue;
        missing = Join(missing, kMode1Names[i]);
        ++absent;
    }
    // All three absent is not a begun set: the defaults are returned and why stays cleared.
    if (absent == values.size()) return defaults;
    // For example, with only Mode1Check1 stored the reason is "Mode1Check2, Mode1Marker1 missing".
    if (absent > 0) {
        reason = missing + " missing";
        return refuse();
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string name(kMode1Names[i]);
        if (values[i].kind != StoredValue::Kind::Integer) {
            reason = name + " is not an integer (dword)";
            return refuse();
        }
        // Negative values fail here too, as well as values above the limit, such as Mode1Check2 =
        // 256.
        if (values[i].integer < 0 || values[i].integer > kMode1Highest[i]) {
            reason = name + " = " + std::to_string(values[i].integer) + " is outside 0.." +
                     std::to_string(kMode1Highest[i]);
            return refuse();
        }
    }
    // The range check above makes these casts lossless, and the marker is true only for 1.
    return {static_cast<std::uint8_t>(values[0].integer),
            static_cast<std::uint8_t>(values[1].integer), values[2].integer == 1};
}

std::string Mode1DefaultsNote(std::string_view why)
{
    const Mode1Format d;
    // The check bytes are shown with at least two hex digits: FormatHex(5, 2) gives "05".
    return std::string(why) + "; Mode 1 cards are written with the defaults (" +
           std::string(kMode1Names[0]) + " 0x" + FormatHex(d.check1, 2) + ", " +
           std::string(kMode1Names[1]) + " 0x" + FormatHex(d.check2, 2) + ", " +
           std::string(kMode1Names[2]) + " " + (d.marker1 ? "1" : "0") + ")";
}

} // namespace cards
