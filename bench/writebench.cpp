/*
 * Times write cycles driven by pressing the window's write buttons on a blank card in the rig's
 * simulated reader. MeasureWrites fills in each mode's page and ID and presses its button.
 * MeasureLedgerWrites does the same for Mode 0 while the window records in a fresh SQLite file and
 * then in a PostgreSQL database. Both time each press through MeasureWriteCycle.
 * QuickestMode0FloorMs builds the exchanges of an ideal Mode 0 cycle so that the floor can be
 * computed without a run.
 */
#include "bench/writebench.h"

#include "cards/commandset.h"
#include "ledger/deskledger.h"

#include <iostream>
#include <string>

namespace bench {

void MeasureWriteCycle(Rig &rig, Series &series, Routine routine, int mode,
                       const std::function<void()> &press)
{
    // The mode's OK counter field, e.g. "pnOk1" for Mode 1.
    const QByteArray counter = ("pnOk" + QString::number(mode)).toLatin1();
    const QString okBefore = rig.Text(counter.constData());
    // A press counts as done only when the message reads "Ok!" and the counter's text has changed,
    // so an "Ok!" left over from the previous cycle cannot end the timing.
    rig.Measure(series, routine, press, [&] {
        return rig.Text("pnMsg") == "Ok!" && rig.Text(counter.constData()) != okBefore;
    });
}

std::vector<Series> MeasureWrites(Rig &rig, int cycles)
{
    struct ModeRun
    {
        int mode;
        const char *site;
        const char *data;
        void (TfrmMain::*click)();
    };
    const ModeRun runs[] = {
        {0, "0A", "00001000", &TfrmMain::btnWrite0Click},
        {1, "12345678", "00001000", &TfrmMain::btnWrite1Click},
        {2, "0A0B0C0D0E", "0000001000", &TfrmMain::btnWrite2Click},
    };
    std::vector<Series> out;
    for (const ModeRun &r : runs) {
        const QString mode = QString::number(r.mode);
        std::cout << "Mode " << r.mode << " write cycles ..." << std::endl;
        rig.ShowPage(r.mode);
        // One blank card is placed for all of a mode's cycles, after its page is shown and before
        // its ID fields are set.
        rig.Reader().PutBlankCard();
        rig.SetText(("edWSite" + mode).toLatin1().constData(), QString::fromLatin1(r.site));
        rig.SetText(("edWData" + mode).toLatin1().constData(), QString::fromLatin1(r.data));
        Series series{"Mode " + std::to_string(r.mode) + " write cycle"};
        for (int i = 0; i < cycles; ++i) {
            Pump(100);
            MeasureWriteCycle(rig, series, Routine::WriteCycle, r.mode,
                              [&rig, &r] { (rig.Window().*r.click)(); });
        }
        out.push_back(series);
    }
    return out;
}

std::vector<Series> MeasureLedgerWrites(Rig &rig, int cycles, const QString &folder)
{
    struct Backend
    {
        const char *name;
        QString target;
        std::string error;
    };
    // PostgreSQL's target stays empty unless the server starts and the database is made; otherwise
    // its error becomes the series' only note and it runs no cycles.
    std::vector<Backend> backends{{"SQLite", folder + QStringLiteral("/cycles.db"), {}},
                                  {"PostgreSQL", QString(), {}}};
    QString why;
    if (!rig.Postgres().Start(&why))
        backends[1].error = "no PostgreSQL server: " + why.toStdString();
    else if (const QString uri = rig.Postgres().CreateDatabase(QStringLiteral("cycles"), &why);
             uri.isEmpty())
        backends[1].error = "no database: " + why.toStdString();
    else
        backends[1].target = uri;

    rig.ShowPage(0);
    rig.Reader().PutBlankCard();
    rig.SetText("edWSite0", QStringLiteral("0A"));
    std::vector<Series> out;
    for (const Backend &b : backends) {
        Series series{std::string("Mode 0 write cycle, ledger on (") + b.name + ")"};
        std::cout << series.name << " ..." << std::endl;
        if (b.error.empty()) {
            // A new ledger, made as --create-ledger makes one.
            QString made;
            // A failed create or an unusable ledger is only noted: the cycles still run and are
            // timed.
            if (!ledger::Ledger::Create(*ledger::ParseTarget(b.target, &made), &made))
                series.notes.push_back(made.toStdString());
            auto ledger = ledger::DeskLedger::Open(ledger::ChooseTarget(b.target, QString()),
                                                   QStringLiteral("bench"));
            if (!ledger->usable()) series.notes.push_back(ledger->reason().toStdString());
            // The rig takes the ledger; a later backend replaces it, so the window goes on
            // recording in the last one.
            rig.RecordIn(std::move(ledger));
        } else {
            series.notes.push_back(b.error);
        }
        for (int i = 0; b.error.empty() && i < cycles; ++i) {
            Pump(100);
            // A new ID each cycle: the ledger refuses one issued before.
            rig.SetText("edWData0", QStringLiteral("%1").arg(0x2000 + i, 8, 16, QLatin1Char('0')));
            MeasureWriteCycle(rig, series, Routine::WriteCycle, 0,
                              [&rig] { rig.Window().btnWrite0Click(); });
        }
        out.push_back(series);
    }
    return out;
}

double QuickestMode0FloorMs(double baud)
{
    // Mode 0, site 01 and data 00000001, first read-back matches.
    std::vector<Exchange> cycle;
    // Blocks 0 to 2, the blocks a Mode 0 card's configuration and ID take; both finish exchanges
    // are counted with 9-byte answers.
    for (int n = 0; n < 3; ++n)
        cycle.push_back({cards::WriteBlockCommand(n, "00000000"), cards::kWriteBlockLength, true});
    cycle.push_back({std::string(cards::kReadCard), cards::kCardAnswers[0].length, true});
    cycle.push_back({std::string(cards::kFinishA), 9, true});
    cycle.push_back({std::string(cards::kFinishB), 9, true});
    cycle.push_back({std::string(cards::kReadCard), cards::kCardAnswers[0].length, true});
    // No answer delay: the floor is set by the baud rate alone.
    return FloorMs(Routine::WriteCycle, cycle, LineAt(baud, 0));
}

} // namespace bench
