#pragma once
// The station's desk: no controls, only their texts. It keeps what a
// procedure shows (the fields, the counters, the page), sounds through the
// beeper it is given, sleeps for real and lets the event loop run once when
// asked, so that the reader line's signals arrive.

#include "cards/beeper.h"
#include "cards/desk.h"
#include "cards/issuelog.h"

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace station {

class TerminalDesk final : public cards::Desk
{
  public:
    // One line for the operator (a ledger's warning): printed at once.
    using WarnLine = std::function<void(const std::string &)>;

    // The beeper must outlive the desk.
    explicit TerminalDesk(cards::Beeper &beeper, WarnLine warn = {});

    std::string Text(cards::Field field) const override;
    void SetText(cards::Field field, const std::string &text) override;
    int Position(cards::Spinner spinner) const override;
    void SetEnabled(cards::Button, bool) override {}
    void SetFill(cards::Indicator, cards::Fill) override {}
    void FlashCard(bool) override {}
    void Beep(int hz, int ms) override;
    // Sleeps to a deadline counted from the call: a signal that interrupts
    // it does not shorten the pause.
    void Sleep(int ms) override;
    void ProcessMessages() override;
    void ShowPage(int mode) override { m_page = mode; }
    // The station reads the settings store and never writes it.
    void SaveSettings() override {}
    void Report(cards::ConnectFailure failure) override { m_failure = failure; }

    // A taken ID is not written again as a replacement: the station steps
    // on to the next ID instead.
    bool AskReplace(const cards::IssueHolder &) override { return false; }
    void Warn(const std::string &line) override;

    void SetPosition(cards::Spinner spinner, int position);
    // Called each time a procedure lets messages be handled: the station
    // looks at its stop flag there, in the middle of a card.
    void SetOnMessages(std::function<void()> onMessages) { m_onMessages = std::move(onMessages); }
    // The page the reader's mode showed at the connect; -1 before.
    int page() const { return m_page; }
    // The last connect failure reported.
    const std::optional<cards::ConnectFailure> &failure() const { return m_failure; }

  private:
    cards::Beeper &m_beeper;
    WarnLine m_warn;
    std::function<void()> m_onMessages;
    std::array<std::string, cards::kFieldCount> m_texts{};
    std::array<int, cards::kSpinnerCount> m_positions{};
    int m_page = -1;
    std::optional<cards::ConnectFailure> m_failure;
};

} // namespace station
