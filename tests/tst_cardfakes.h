#pragma once
// A scripted reader and a recording desk for the card procedures. Both write
// into one trace, so a test sees commands, pauses and reports in order:
//   "> K01G000148C40"  a command sent
//   "sleep 20", "process", "beep 1000 300", "flash" / "flash reset",
//   "poll stop" / "poll start", "open" / "close", "refused K01F" (a command
//   after the connection ended), "enable Button1 0", "fill shComm yellow",
//   "page 2", "save settings",
//   "pnMsg=Ok!" (every text set)

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include "cards/desk.h"
#include "cards/failedwrite.h"
#include "cards/issuelog.h"
#include "cards/reader.h"
#include "tests/cardcases.h"

namespace fakes {

using Trace = std::vector<std::string>;

// LF, content, XOR checksum as two upper-case digits, CR.
inline std::string Frame(const std::string &content)
{
    unsigned sum = 0x0A;
    for (const char c : content)
        sum ^= static_cast<unsigned char>(c);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return "\n" + content + kDigits[sum >> 4] + kDigits[sum & 0x0F] + "\r";
}

// "K01F" answer: LF, 5 characters, the site and data digits, checksum, CR.
// Its length (19, 25 or 29) follows from the parts' lengths.
inline std::string CardAnswer(const std::string &site, const std::string &data)
{
    return Frame("F0000" + site + data);
}

// What the reader of the identification answers: serial number 00012345,
// version 01.00-01.
inline const std::string kSerial = "00012345";
inline const std::string kVersion = "01.00-01";

inline std::string AckAnswer()
{
    return Frame("G000");
} // length 8

struct Reply
{
    bool ok = true;
    std::string text; // the frame; empty with ok false: silence
};

// A refusal as the exchange reports it.
inline Reply Refuse(cases::Refusal refusal)
{
    switch (refusal) {
    case cases::Refusal::Silent:
        return {false, {}};
    case cases::Refusal::BadChecksum:
        return {false, "\nG000XX\r"};
    case cases::Refusal::WrongLength:
        return {true, Frame("G0000000000")};
    case cases::Refusal::Refused:
        break;
    }
    return {true, "\nG0\r"};
}

// Default answers act like a reader in modeDigit's mode with a card in the
// field: "K01B", "K01V" and "K01A" name the reader (kSerial, kVersion,
// modeDigit), "K01A<n>" switches it, block writes are stored and
// acknowledged, block reads answer what is stored, "K01F" answers
// cardAnswer (silence when empty), "K01HA"/"K01HB" are acknowledged. A
// script sees every command first and may answer it instead (or change the
// desk, to act in the middle of a procedure) and return nullopt.
class FakeReader final : public cards::Reader
{
  public:
    explicit FakeReader(Trace &trace) : m_trace(trace) {}

    std::function<std::optional<Reply>(const std::string &command)> script;
    std::array<std::string, 8> blocks{};
    std::string cardAnswer;
    std::string modeDigit = "0";
    std::vector<std::string> sent;
    // Opens that fail from now on, counted from the next one (0: the next).
    int failOpenFrom = -1;
    int opens = 0;
    bool open = false;
    // The connection ended: every exchange is refused. lost: because its
    // line was lost.
    bool ended = false;
    bool lost = false;
    bool polling = false;

    bool Open() override
    {
        m_trace.push_back("open");
        const bool ok = !ended && (failOpenFrom < 0 || opens < failOpenFrom);
        ++opens;
        open = open || ok;
        return ok;
    }
    void Close() override
    {
        m_trace.push_back("close");
        open = false;
    }
    bool SessionEnded() const override { return ended; }
    bool LineLost() const override { return ended && lost; }
    void StopPoll() override
    {
        polling = false;
        m_trace.push_back("poll stop");
    }
    void StartPoll() override
    {
        polling = true;
        m_trace.push_back("poll start");
    }

    bool ExchangeCommand(std::string_view command) override
    {
        const std::string cmd(command);
        if (ended) {
            m_trace.push_back("refused " + cmd);
            return false;
        }
        sent.push_back(cmd);
        m_trace.push_back("> " + cmd);
        std::optional<Reply> reply;
        if (script) reply = script(cmd);
        if (!reply) reply = defaultReply(cmd);
        if (reply->text.empty()) {
            m_length = 0; // silence: the text of the last frame stays
        } else {
            m_text = reply->text;
            m_length = static_cast<int>(reply->text.size());
        }
        return reply->ok;
    }
    int ResponseLength() const override { return m_length; }
    std::string ResponseText() const override { return m_text; }
    void ClearResponseText() override { m_text.clear(); }

    int Count(const std::string &command) const
    {
        int n = 0;
        for (const auto &c : sent)
            n += c == command;
        return n;
    }

  private:
    Reply defaultReply(const std::string &cmd)
    {
        if (cmd == "K01B") return {true, Frame("K01B" + kSerial)};
        if (cmd == "K01V") return {true, Frame("K01V" + kVersion)};
        if (cmd == "K01A") return {true, Frame("K01A" + modeDigit)};
        if (cmd.rfind("K01A", 0) == 0 && cmd.size() == 5) {
            modeDigit = cmd.substr(4);
            return {true, Frame(cmd)};
        }
        if (cmd.rfind("K01G", 0) == 0 && cmd.size() == 5) {
            const auto n = static_cast<std::size_t>(cmd[4] - '0');
            return {true, Frame("G" + std::string(1, cmd[4]) + "000" + blocks.at(n))};
        }
        if (cmd.rfind("K01G", 0) == 0 && cmd.size() == 13) {
            blocks.at(static_cast<std::size_t>(cmd[4] - '0')) = cmd.substr(5);
            return {true, AckAnswer()};
        }
        if (cmd == "K01F") return cardAnswer.empty() ? Reply{false, {}} : Reply{true, cardAnswer};
        if (cmd == "K01HA" || cmd == "K01HB") return {true, AckAnswer()};
        return {false, {}};
    }

    Trace &m_trace;
    std::string m_text;
    int m_length = 0;
};

class FakeDesk final : public cards::Desk
{
  public:
    explicit FakeDesk(Trace &trace) : m_trace(trace) {}

    std::map<cards::Field, std::string> texts;
    std::map<cards::Spinner, int> positions;
    std::map<cards::Button, bool> enabled;
    int page = -1; // the page shown by the last ShowPage

    std::string Text(cards::Field field) const override
    {
        const auto it = texts.find(field);
        return it == texts.end() ? std::string() : it->second;
    }
    void SetText(cards::Field field, const std::string &text) override
    {
        texts[field] = text;
        m_trace.push_back(std::string(cards::Name(field)) + "=" + text);
    }
    int Position(cards::Spinner spinner) const override
    {
        const auto it = positions.find(spinner);
        return it == positions.end() ? 0 : it->second;
    }
    void SetEnabled(cards::Button button, bool on) override
    {
        enabled[button] = on;
        m_trace.push_back("enable " + std::string(cards::Name(button)) + (on ? " 1" : " 0"));
    }
    void SetFill(cards::Indicator indicator, cards::Fill fill) override
    {
        m_trace.push_back("fill " + std::string(cards::Name(indicator)) +
                          (fill == cards::Fill::Yellow ? " yellow" : " red"));
    }
    void FlashCard(bool resetTicks) override
    {
        m_trace.push_back(resetTicks ? "flash reset" : "flash");
    }
    void Beep(int hz, int ms) override
    {
        m_trace.push_back("beep " + std::to_string(hz) + " " + std::to_string(ms));
    }
    void Sleep(int ms) override { m_trace.push_back("sleep " + std::to_string(ms)); }
    void ProcessMessages() override { m_trace.push_back("process"); }
    void ShowPage(int mode) override
    {
        page = mode;
        m_trace.push_back("page " + std::to_string(mode));
    }
    void SaveSettings() override { m_trace.push_back("save settings"); }
    // As the window shows it: the page's Card ID data field.
    void ShowNextCardId(int mode, const cards::CardId &next) override
    {
        SetText(cards::PageOfMode(mode).cardData, next.data);
    }

    // The answer AskReplace gives; every question is traced with the
    // holder's row, state and desk.
    bool replace = false;
    bool AskReplace(const cards::IssueHolder &holder) override
    {
        m_trace.push_back("ask replace " + std::to_string(holder.id) + " " + holder.state + " " +
                          holder.desk);
        return replace;
    }
    // The answer AskRetryUncertain gives; traced with the ID, the row and
    // what was found on the reader.
    bool retry = true;
    bool AskRetryUncertain(const cards::CardId &id, const cards::IssueHolder &holder,
                           const cards::RetryLook &look) override
    {
        m_trace.push_back("ask retry " + id.Text() + " " + std::to_string(holder.id) + " " +
                          look.Text());
        return retry;
    }

  private:
    Trace &m_trace;
};

// The desk's field of that name; a name the desk does not have ends the run.
inline cards::Field FieldNamed(std::string_view name)
{
    for (int i = 0; i < cards::kFieldCount; ++i)
        if (cards::Name(cards::Field(i)) == name) return cards::Field(i);
    qFatal("no desk field %.*s", int(name.size()), name.data());
}

inline QStringList List(const std::vector<std::string> &v)
{
    QStringList out;
    for (const auto &s : v)
        out << QString::fromStdString(s);
    return out;
}

// Entries of trace that start with prefix, in order.
inline QStringList Only(const Trace &trace, const std::string &prefix)
{
    QStringList out;
    for (const auto &t : trace)
        if (t.rfind(prefix, 0) == 0) out << QString::fromStdString(t);
    return out;
}

} // namespace fakes
