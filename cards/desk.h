#pragma once
// The desk: what a reader procedure shows and asks for, named as on the
// window's form. The window is one desk, the batch station's terminal
// another. The controls a procedure may touch are typed sets, so a name
// that is not on the list does not compile; the window maps every one of
// them to its widget when it is made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cardid.h"

namespace cards {

struct IssueHolder;
struct RetryLook;

// Edits and panels that hold a text, page by page. (The formatter finds
// no layout of this list that it keeps: laid out by hand.)
// clang-format off
#define CARDS_DESK_FIELDS(X)                                                                       \
    X(pnMsg) X(pnSerial) X(pnVersion) X(pnMode)                                                    \
    X(edWSite0) X(edWData0) X(edRSite0) X(edRData0) X(edRSiteDec0) X(edRDataDec0)                  \
    X(pnOk0) X(pnError0) X(pnTotal0)                                                               \
    X(edWSite1) X(edWData1) X(edRSite1) X(edRData1) X(edRSiteDec1) X(edRDataDec1)                  \
    X(pnOk1) X(pnError1) X(pnTotal1)                                                               \
    X(edWSite2) X(edWData2) X(edRSite2) X(edRData2)                                                \
    X(pnOk2) X(pnError2) X(pnTotal2)                                                               \
    X(edR0Site3) X(edR1Site3) X(edR2Site3) X(edR3Site3)                                            \
    X(edR4Site3) X(edR5Site3) X(edR6Site3) X(edR7Site3)                                            \
    X(edS0Site3) X(edS1Site3) X(edS2Site3) X(edS3Site3)                                            \
    X(edS4Site3) X(edS5Site3) X(edS6Site3) X(edS7Site3)                                            \
    X(pnOk3) X(pnError3) X(pnTotal3)
// clang-format on
// Step-size spinners, 0..100.
#define CARDS_DESK_SPINNERS(X) X(UpDown0) X(UpDown1) X(UpDown2)
// Buttons a procedure disables while it runs: its own.
#define CARDS_DESK_BUTTONS(X) X(Button1) X(btnWrite3)
// Shapes whose fill a procedure sets.
#define CARDS_DESK_INDICATORS(X) X(shComm)

#define CARDS_DESK_ENUMERATOR(name) name,
enum class Field : std::uint8_t { CARDS_DESK_FIELDS(CARDS_DESK_ENUMERATOR) };
enum class Spinner : std::uint8_t { CARDS_DESK_SPINNERS(CARDS_DESK_ENUMERATOR) };
enum class Button : std::uint8_t { CARDS_DESK_BUTTONS(CARDS_DESK_ENUMERATOR) };
enum class Indicator : std::uint8_t { CARDS_DESK_INDICATORS(CARDS_DESK_ENUMERATOR) };
#undef CARDS_DESK_ENUMERATOR

#define CARDS_DESK_ONE(name) +1
inline constexpr int kFieldCount = 0 CARDS_DESK_FIELDS(CARDS_DESK_ONE);
inline constexpr int kSpinnerCount = 0 CARDS_DESK_SPINNERS(CARDS_DESK_ONE);
inline constexpr int kButtonCount = 0 CARDS_DESK_BUTTONS(CARDS_DESK_ONE);
inline constexpr int kIndicatorCount = 0 CARDS_DESK_INDICATORS(CARDS_DESK_ONE);
#undef CARDS_DESK_ONE

// The control's object name on the form ("edWSite0").
std::string_view Name(Field field);
std::string_view Name(Spinner spinner);
std::string_view Name(Button button);
std::string_view Name(Indicator indicator);

// The colours a procedure fills an indicator with.
enum class Fill { Red, Yellow };

// The controls of the page of Mode 0, 1 or 2.
struct ModePage
{
    Field cardSite, cardData; // the Card ID, edWSite<n> and edWData<n>
    Field readSite, readData; // the card read, edRSite<n> and edRData<n>
    // The card read in decimal: Modes 0 and 1 only.
    std::optional<Field> readSiteDec, readDataDec;
    Spinner step; // UpDown<n>, the Card ID's step
    Field ok, error, total;
};

// The page of mode 0, 1 or 2; throws std::out_of_range for any other mode.
const ModePage &PageOfMode(int mode);

class Desk
{
  public:
    virtual ~Desk() = default;

    virtual std::string Text(Field field) const = 0;
    virtual void SetText(Field field, const std::string &text) = 0;
    // Position of a spinner, read when asked.
    virtual int Position(Spinner spinner) const = 0;
    virtual void SetEnabled(Button button, bool enabled) = 0;
    virtual void SetFill(Indicator indicator, Fill fill) = 0;
    // Card indicator yellow and its flash timer enabled; resetTicks also
    // restarts the flash's tick count.
    virtual void FlashCard(bool resetTicks) = 0;
    // Returns when the tone has ended.
    virtual void Beep(int hz, int ms) = 0;
    // Thread sleep; no window messages are handled during it.
    virtual void Sleep(int ms) = 0;
    virtual void ProcessMessages() = 0;

    // The page of the reader's mode (0..3) becomes the one shown, without
    // a page change of its own.
    virtual void ShowPage(int mode) = 0;
    // A reader identified itself on the settings in use: keep them.
    virtual void SaveSettings() = 0;
    // A write of mode 0..2 verified: next is the Card ID the next card
    // gets. The window shows it in the page's Card ID fields.
    virtual void ShowNextCardId(int mode, const CardId &next) = 0;

    // Only with an issue log. The Card ID is held by an earlier card:
    // write it again as that card's replacement? The answer must default
    // to no.
    virtual bool AskReplace(const IssueHolder &holder) = 0;
    // Only with an issue log. The Card ID is held uncertain by this
    // program's own failed write, whose card may carry it, and look says
    // what lies on the reader now. Only when it is the card of that write
    // may the answer be yes (write it again), and then it defaults to yes;
    // on any other card nothing is written, whatever the answer.
    virtual bool AskRetryUncertain(const CardId &id, const IssueHolder &holder,
                                   const RetryLook &look) = 0;
};

} // namespace cards
