#pragma once
// COM port names as the window's selector, its port map and the station's
// --port know them: "COM" and a number, in any letter case.

#include <QString>
#include <QStringView>

namespace comms {

// The selector offers COM1 to COM16, and the port map takes the same
// numbers: a name outside them could never be picked nor mapped.
inline constexpr int kFirstCom = 1;
inline constexpr int kLastCom = 16;

struct ComNameParse
{
    enum class Kind {
        Com,        // number is kFirstCom..kLastCom
        NotCom,     // not "COM" followed by decimal digits
        OutOfRange, // "COM" and digits, but a number the selector does not offer
    };
    Kind kind = Kind::NotCom;
    int number = 0; // Com only
};

// "COM3", "com3" -> 3. Digits only after "COM": no sign, no space, no
// other script's digits; any number of them (COM99999999999999999999 is
// out of range, not an overflow).
ComNameParse ParseComName(QStringView text);

// "COM" + n.
QString ComName(int n);

} // namespace comms
