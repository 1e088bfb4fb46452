#pragma once
// The window as the card procedures see it: the desk of fields, counters,
// message panel, indicator, sounds, pauses and poll timer, and the reader
// for the connection the procedure started in. Both stop reaching the line
// and the poll timer once that connection has ended, so a routine that
// unwinds after a disconnect or a window close handled in its middle
// neither uses the closed port nor restarts the poll.

#include "cards/desk.h"
#include "cards/reader.h"

#include <QtGlobal>

class TfrmMain;

namespace comms {
class SerialLink;
}

class WindowDesk final : public cards::Desk
{
  public:
    explicit WindowDesk(TfrmMain &window);

    std::string Text(cards::Field field) const override;
    void SetText(cards::Field field, const std::string &text) override;
    int Position(cards::Spinner spinner) const override;
    void SetEnabled(cards::Button button, bool enabled) override;
    void FlashCard(bool resetTicks) override;
    void Beep(int hz, int ms) override;
    void Sleep(int ms) override;
    void ProcessMessages() override;
    void StopPoll() override;
    void StartPoll() override;
    void SetWriteBusy(bool busy) override;

  private:
    TfrmMain &m_window;
    quint32 m_session;
};

class SessionReader final : public cards::Reader
{
  public:
    explicit SessionReader(TfrmMain &window);

    bool ExchangeCommand(std::string_view command) override;
    int ResponseLength() const override;
    std::string ResponseText() const override;
    void ClearResponseText() override;

  private:
    TfrmMain &m_window;
    comms::SerialLink &m_link;
    quint32 m_session;
};
