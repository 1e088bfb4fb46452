// orvel-card-batch: the batch station. No window and no display: the
// reader procedures run through the one reader line with a terminal desk,
// card after card, until --count cards came out OK or a stop signal came.

#include "app/alsabeeper.h"
#include "app/journal.h"
#include "app/readerfinder.h"
#include "app/settingskeeper.h"
#include "app/settingsstore.h"
#include "app/storereasons.h"
#include "app/timerslack.h"
#include "cards/settings.h"
#include "ledger/deskledger.h"
#include "link/readerline.h"
#include "link/reasons.h"
#include "link/seriallink.h"
#include "station/batch.h"
#include "station/options.h"
#include "station/output.h"
#include "station/report.h"
#include "station/stopsignals.h"
#include "station/summary.h"
#include "station/terminaldesk.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <cstdio>
#include <memory>

#ifndef ORVEL_VERSION
#define ORVEL_VERSION "unknown"
#endif

namespace {

constexpr char kProgram[] = "orvel-card-batch";

void PrintLine(std::FILE *to, const QString &text)
{
    const QByteArray line = (text + u'\n').toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), to);
    std::fflush(to);
}

// The station runs from a terminal or a script: its reasons go to standard
// error alone.
void Say(const QString &text)
{
    journal::Say(text);
}

} // namespace

int main(int argc, char *argv[])
{
    app::TightenTimerSlack();
    journal::Start(QLatin1String(kProgram), false);
    QCoreApplication application(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const station::Options options = station::ParseOptions(args);
    switch (options.command) {
    case station::Command::Help:
        PrintLine(stdout, station::HelpText().chopped(1));
        return 0;
    case station::Command::Version:
        PrintLine(stdout, QStringLiteral("orvel-card-batch (ORVEL Card Write) " ORVEL_VERSION));
        return 0;
    case station::Command::UsageError:
        Say(station::UsageErrorLine(options.usageError));
        return station::kUsageStatus;
    case station::Command::Run:
        break;
    }

    const QString storePath = store::DefaultStorePath();
    // The ledger's line comes first: the store's own lines wait for it.
    QStringList storeLines;
    const StationSettings stored =
        ReadStationSettings(storePath, [&storeLines](const QString &text) { storeLines << text; });

    // Without --ledger the store's Ledger value decides, as in the window.
    // A store that cannot be read may name one: no card is written that
    // should have been recorded.
    ledger::Choice choice = ledger::ChooseTarget(options.ledgerText(), stored.ledger);
    if (!options.ledgerGiven && !stored.problem.isEmpty()) {
        choice.kind = ledger::Choice::Kind::Refused;
        choice.reason = stored.problem + QStringLiteral("; whether it names a ledger is not "
                                                        "known: give --ledger TARGET, or "
                                                        "--ledger none");
    } else if (!options.ledgerGiven && !stored.ledgerProblem.isEmpty()) {
        choice.kind = ledger::Choice::Kind::Refused;
        choice.reason = stored.ledgerProblem;
    }
    Say(ledger::RecordsInText(choice, options.ledgerGiven, storePath));
    for (const QString &line : storeLines)
        Say(line);

    if (!stored.problem.isEmpty()) {
        if (options.isComPort()) {
            Say(store::PortMapUnreadText(stored.problem, options.port));
            return 1;
        }
        if (choice.kind != ledger::Choice::Kind::Refused)
            Say(store::StationDefaultsText(stored.problem));
    }
    // The store's BaudRate matters only without --line.
    if (options.lineText.isEmpty() && !stored.lineSettingsNote.isEmpty())
        Say(stored.lineSettingsNote);

    const QString deskName = options.desk.isEmpty() ? QSysInfo::machineHostName() : options.desk;
    // No card is written that cannot be recorded: an unusable ledger ends
    // the run before the reader is touched.
    std::unique_ptr<ledger::DeskLedger> ledger;
    if (choice.kind == ledger::Choice::Kind::Refused) {
        Say(comms::LedgerUnusableText(choice.reason));
        return 1;
    }
    if (choice.kind == ledger::Choice::Kind::Use) {
        ledger = ledger::DeskLedger::Open(choice, deskName);
        for (const QString &problem : ledger->problems())
            Say(problem);
        if (!ledger->usable()) {
            Say(comms::LedgerUnusableText(ledger->reason()));
            return 1;
        }
        // Nothing is released silently: a claim left without an outcome
        // stays reserved (the window can only set it aside, which keeps it
        // held). A ledger that cannot say which claims are open is not
        // written through.
        const ledger::Ledger::OpenClaims open = ledger->Unresolved();
        if (!open.ok) {
            Say(open.reason);
            return 1;
        }
        for (const ledger::Row &row : open.rows)
            Say(QStringLiteral("ledger row %1 (Mode %2 %3) was claimed at %4 and has no outcome: "
                               "that card may be half written; its ID stays reserved")
                    .arg(row.id)
                    .arg(row.mode)
                    .arg(row.site.isEmpty() ? QStringLiteral("copy") : row.site + u' ' + row.data,
                         row.claimedAt));
    }

    std::unique_ptr<station::CsvReport> report;
    if (!options.report.isEmpty()) {
        QString why;
        const QString ledgerFile = choice.kind == ledger::Choice::Kind::Use &&
                                           choice.target.kind == ledger::Target::Kind::Sqlite
                                       ? choice.target.path
                                       : QString();
        report = station::CsvReport::Open(options.report, &why, ledgerFile);
        if (!report) {
            Say(why);
            return 1;
        }
    }

    station::BatchPlan plan;
    plan.mode = options.mode;
    plan.count = options.count;
    plan.mode1 = stored.mode1;
    plan.desk = deskName;
    plan.source = options.source;
    plan.blocks = options.blocks;
    if (options.mode <= 2) {
        const auto step = static_cast<quint32>(options.step);
        if (!options.resumesId()) {
            plan.ids.emplace(
                options.mode,
                station::CardId{options.site.toStdString(), options.data.toStdString()}, step);
        } else if (!ledger) {
            Say(station::UsageErrorLine(
                QStringLiteral("--site and --data: missing; give the first Card ID, or a ledger "
                               "(--ledger, or the settings store's Ledger) to resume after the "
                               "last one issued")));
            return station::kUsageStatus;
        } else if (const auto resumed = ledger->LastWritten(options.mode); !resumed.ok) {
            Say(resumed.reason);
            return 1;
        } else if (const auto &last = resumed.id) {
            plan.ids = station::IdSequence::After(options.mode, *last, step);
            const QString site = QString::fromStdString(last->site);
            const QString data = QString::fromStdString(last->data);
            Say(QStringLiteral("resuming after %1 %2, the last ID desk %3 wrote in Mode %4")
                    .arg(site, data, deskName)
                    .arg(options.mode));
        } else {
            Say(station::UsageErrorLine(
                QStringLiteral("--site/--data: the ledger holds no ID desk %1 issued in Mode %2 "
                               "to resume after; give the first ID")
                    .arg(deskName, QString::number(options.mode))));
            return station::kUsageStatus;
        }
    }

    const QString lineSettings =
        options.lineText.isEmpty() ? stored.lineSettings : options.lineText;
    // The device --port auto found; the station drives one reader, so one
    // must answer, and only one.
    QString foundDevice;
    if (options.isAutoPort()) {
        const store::ReaderSearch search = store::FindReaders(storePath, lineSettings, false);
        const QList<comms::ReaderProbe> readers = search.readers();
        if (readers.size() != 1) {
            Say(store::AutoPortRefusedText(search));
            return station::kUsageStatus;
        }
        Say(store::AutoPortTakenText(readers.constFirst()));
        foundDevice = readers.constFirst().candidate.device;
    }

    comms::SerialLink link;
    int portNumber = 1;
    if (options.isAutoPort()) {
        link.SetPortResolver([foundDevice](int) { return foundDevice; });
    } else if (options.isComPort()) {
        portNumber = options.comNumber;
        link.SetPortResolver([storePath](int n) { return store::ResolveComPort(storePath, n); });
    } else {
        link.SetPortResolver([device = options.port](int) { return device; });
    }
    comms::ReaderLine line(link);
    line.SetPort(portNumber, lineSettings);

    AlsaBeeper beeper;
    station::TerminalDesk desk(beeper);
    const station::Form form =
        station::ChooseForm(options.json, options.quiet, station::IsTerminal(1));
    station::Output output(form, options.count, station::Output::StandardOutput(),
                           station::Progress::SteadyClock(), station::Output::TerminalWidth(1));

    // While the progress line stands, whatever goes to standard error goes
    // above it: the run's own lines and Qt's.
    output.setNote(Say);
    static station::Output *shown = nullptr;
    static QtMessageHandler qtDefault = nullptr;
    shown = &output;
    qtDefault = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            shown->aside([&] { qtDefault(type, context, message); });
        });

    const station::StopSignals stopSignals;
    station::Batch batch(line, desk, output, std::move(plan));
    batch.setPortNaming(
        store::PortNamingOf(storePath, options.isComPort() ? options.comNumber : 0, lineSettings,
                            options.lineText.isEmpty() ? store::LineSettingsSource(storePath)
                                                       : QStringLiteral("--line")));
    batch.setReport(report.get());
    batch.setLedger(ledger.get());
    batch.setStopRequest(&station::StopSignals::requested);
    const station::Summary summary = batch.run();
    qInstallMessageHandler(qtDefault);
    // Scripts read why on standard error, whatever the form of standard output.
    if (summary.ending == station::Ending::Error) Say(summary.reason);
    return station::ExitStatus(summary);
}
