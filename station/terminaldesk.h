#pragma once
// The station's desk: no controls, only their texts. It keeps what a
// procedure shows (the fields, the page), sounds through the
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
    // The beeper must outlive the desk.
    explicit TerminalDesk(cards::Beeper &beeper);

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
    // The station's sequence steps from the outcome.
    void ShowNextCardId(int, const cards::CardId &) override {}

    // A taken ID is not written again as a replacement, nor an uncertain
    // one on another card: the station steps on to the next ID instead.
    bool AskReplace(const cards::IssueHolder &) override { return false; }
    bool AskRetryUncertain(const cards::CardId &, const cards::IssueHolder &,
                           const cards::RetryLook &) override
    {
        return false;
    }

    void SetPosition(cards::Spinner spinner, int position);
    // Called each time a procedure lets messages be handled: the station
    // looks at its stop flag there, in the middle of a card.
    void SetOnMessages(std::function<void()> onMessages) { m_onMessages = std::move(onMessages); }
    // The page the reader's mode showed at the connect; -1 before.
    int page() const { return m_page; }

  private:
    cards::Beeper &m_beeper;
    std::function<void()> m_onMessages;
    std::array<std::string, cards::kFieldCount> m_texts{};
    std::array<int, cards::kSpinnerCount> m_positions{};
    int m_page = -1;
};

} // namespace station
