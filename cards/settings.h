#pragma once
// The program's settings and the rules they are kept by:
//   CommNo    the reader's port, "COM" + n (an integer)
//   BaudRate  the line settings, "19200,e,8,1" style (a text)
// both read at start and written whenever a reader has identified itself on
// them (IdentifyReader calls Desk::SaveSettings), and the Mode 1 card format
// of the site's readers:
//   Mode1Check1, Mode1Check2  0..255 each
//   Mode1Marker1              0 or 1
// which an administrator sets and the program only reads, as is
//   Ledger                    the issued-card ledger's TARGET (a text).
// Where they are kept is a SettingsKeeper's business (app/settingskeeper.h
// keeps them in the settings store file).

#include "mode1format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cards {

inline constexpr std::string_view kPortNumberName = "CommNo";
inline constexpr std::string_view kLineSettingsName = "BaudRate";
inline constexpr std::string_view kLedgerName = "Ledger";
inline constexpr std::array<std::string_view, 3> kMode1Names = {"Mode1Check1", "Mode1Check2",
                                                                "Mode1Marker1"};

inline constexpr std::int32_t kDefaultPortNumber = 1;
inline constexpr std::string_view kDefaultLineSettings = "19200,e,8,1";
// Anything shorter cannot name a baud rate, a parity, data and stop bits.
inline constexpr std::size_t kMinLineSettingsLength = 10;

struct Settings
{
    std::int32_t portNumber = kDefaultPortNumber; // 1..16 from the selector, no upper bound
    std::string lineSettings{kDefaultLineSettings};
    Mode1Format mode1;
    // The ledger's TARGET; empty when none is set (the ledger is off).
    std::string ledger;
    // Why a Ledger value that is there cannot be used (not a text); every
    // write is then refused rather than made without a record.
    std::string ledgerProblem;

    friend bool operator==(const Settings &, const Settings &) = default;
};

// A port number below 1 becomes 1; line settings shorter than
// kMinLineSettingsLength become the default. Longer ones are kept unread:
// the link parses them when it opens the port.
Settings Repaired(Settings settings);

// One value as a store holds it.
struct StoredValue
{
    enum class Kind { Absent, Integer, Other };
    Kind kind = Kind::Absent;
    std::int32_t integer = 0; // Kind::Integer only
};

// The Mode 1 format from the stored values named kMode1Names, in that
// order. They count only as a set: with one missing, not an integer or out
// of range, all three take their defaults, so that a half-made entry cannot
// mix two formats. why (when given) receives the reason a begun set does not
// count ("Mode1Marker1 missing", "Mode1Check2 is not an integer (dword)",
// "Mode1Check1 = 256 is outside 0..255"), or is cleared when the values
// count or none of them is there.
Mode1Format Mode1FormatFrom(const std::array<StoredValue, 3> &values, std::string *why = nullptr);

// The one line for whoever set a Mode 1 set that does not count: why, and
// the defaults the cards are written with instead.
std::string Mode1DefaultsNote(std::string_view why);

// Where the settings are kept. Load and Save are called from the thread that
// runs the window (or the station).
class SettingsKeeper
{
  public:
    struct Loaded
    {
        Settings settings; // Repaired
        // Why the port and line settings are the defaults although a store
        // is there: one line naming the store and what is wrong with it.
        // Empty when they were read as they are (or there was nothing).
        std::string problem;
    };

    virtual ~SettingsKeeper() = default;
    virtual Loaded Load() = 0;
    // Keeps portNumber and lineSettings; the Mode 1 format is never written.
    // Returns why they were not kept, when there is something to say; empty
    // when they were kept (or a refusal is not worth a word).
    virtual std::string Save(const Settings &settings) = 0;
};

} // namespace cards
