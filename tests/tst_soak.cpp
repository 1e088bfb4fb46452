// A production line against a reader that misbehaves at random: a fresh
// blank card goes into the field before every Mode 0 write, the write runs
// from its button on the real window and link, and after each cycle the
// books are checked against what really happened to the card.
//
// ORVEL_SOAK_CYCLES sets the number of cycles (a short run by default),
// ORVEL_SOAK_SEED the seed of the faults. The long run takes about 25
// minutes; QTEST_FUNCTION_TIMEOUT lifts QtTest's own limit of five:
//   export ORVEL_SOAK_CYCLES=2000 QTEST_FUNCTION_TIMEOUT=7200000
//   QT_QPA_PLATFORM=offscreen build/tests/tst_soak

#include "guirig.h"

#include "cards/numtext.h"
#include "ui/updown.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

namespace {

constexpr int kShortCycles = 200;
constexpr quint32 kDefaultSeed = 20240611;
// Per request; with seven requests to a good cycle, a fault hits about one
// cycle in three, and most cycles still write their card.
constexpr double kFaultRate = 0.06;
// Resident memory of the last quarter over the first: heap arenas settle
// within this, a leak of a few hundred bytes a cycle over a long run does not.
constexpr long kRssSlackKiB = 1024;

const std::vector<sim::Fault> kFaults = {sim::Fault::Silent,      sim::Fault::BadChecksum,
                                         sim::Fault::WrongLength, sim::Fault::RejectWrite,
                                         sim::Fault::Late,        sim::Fault::Noise};

int EnvNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double Mean(std::vector<long>::const_iterator from, std::vector<long>::const_iterator to)
{
    return double(std::accumulate(from, to, 0L)) / double(std::max<long>(1, to - from));
}

int Counter(const GuiRig &rig, const char *panel)
{
    bool ok = false;
    const int n = rig.Text(panel).toInt(&ok);
    return ok ? n : -1;
}

QString Stepped(const QString &data, int step)
{
    const quint32 value = data.toUInt(nullptr, 16) + quint32(step);
    return QString::fromStdString(cards::FormatHex(qint32(value), 8));
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

  private slots:
    void mode0WriteCycles();
};

void TestSoak::mode0WriteCycles()
{
    const int cycles = EnvNumber("ORVEL_SOAK_CYCLES", kShortCycles);
    const auto seed = quint32(EnvNumber("ORVEL_SOAK_SEED", int(kDefaultSeed)));

    GuiRig rig(0, sim::Blocks{});
    QVERIFY(rig.Connect());
    // Close under the top of the data part, so that a long run also steps
    // across FFFFFFFF to 00000000.
    rig.SetText("edSSite0", QStringLiteral("7E"));
    rig.SetText("edSData0", QStringLiteral("FFFFFF80"));
    rig.Click("btnLoad0");
    QCOMPARE(rig.Text("edWData0"), QStringLiteral("FFFFFF80"));
    auto *spinner = rig.Get<UpDown>("UpDown0");
    spinner->click(UpDown::Up);
    const int step = spinner->position();
    QCOMPARE(step, 1);

    rig.reader.SetRandomFaults(kFaultRate, seed, kFaults);
    rig.reader.ClearLog();
    rig.beeper.clear();

    // The test's own records are sized up front, so that they do not show
    // in the resident memory they watch.
    std::vector<quint64> written; // site and data of each ID counted OK
    written.reserve(std::size_t(cycles));
    std::vector<long> rss;
    rss.reserve(std::size_t(cycles));
    std::map<QString, int> faultCount;
    int ok = 0;
    int errors = 0;
    int cleanCycles = 0;
    QElapsedTimer clock;
    clock.start();

    for (int i = 0; i < cycles; ++i) {
        const QByteArray where = "cycle " + QByteArray::number(i);
        rig.reader.PutBlankCard();
        const QString site = rig.Text("edWSite0");
        const QString data = rig.Text("edWData0");
        const int okBefore = Counter(rig, "pnOk0");
        const int errorBefore = Counter(rig, "pnError0");
        const int totalBefore = Counter(rig, "pnTotal0");

        rig.Click("btnWrite0");

        QVERIFY2(!rig.window->writeBusy(), where);
        QVERIFY2(Counter(rig, "pnTotal0") == totalBefore + 1, where);
        const bool counted = Counter(rig, "pnOk0") == okBefore + 1;
        const bool failed = Counter(rig, "pnError0") == errorBefore + 1;
        QVERIFY2(counted != failed, where + " counts neither or both");

        // What the reader did in this cycle.
        std::vector<sim::Fault> faults;
        for (const sim::Request &r : rig.reader.Requests())
            for (sim::Fault f : r.faults) {
                faults.push_back(f);
                ++faultCount[QString::fromLatin1(sim::FaultName(f))];
            }
        rig.reader.ClearLog();
        if (faults.empty()) ++cleanCycles;
        QVERIFY2(rig.beeper.tones().size() == 1, where);
        const RecordingBeeper::Tone tone = rig.beeper.tones().front();
        rig.beeper.clear();

        if (counted) {
            ++ok;
            const std::optional<sim::Blocks> card = rig.reader.Card();
            QVERIFY2(card, where);
            const auto id = sim::DecodeCard(*card, 0);
            QVERIFY2(id, where + " counted OK, but the card does not decode");
            QVERIFY2(QString::fromStdString(id->first) == site &&
                         QString::fromStdString(id->second) == data,
                     where + " counted OK for " + (site + data).toLatin1() + ", card holds " +
                         QByteArray::fromStdString(id->first + id->second));
            written.push_back(quint64(site.toUInt(nullptr, 16)) << 32 | data.toUInt(nullptr, 16));
            QVERIFY2(rig.Text("edWData0") == Stepped(data, step), where);
            QVERIFY2(rig.Text("pnMsg") == QLatin1String("Ok!"), where);
            QVERIFY2(tone == (RecordingBeeper::Tone{1000, 300}), where);
        } else {
            ++errors;
            // A reader that did everything right leaves no reason to fail.
            QVERIFY2(!faults.empty(), where + " counted Error without a fault");
            QVERIFY2(rig.Text("edWData0") == data, where + " stepped after an error");
            QVERIFY2(rig.Text("pnMsg") == QLatin1String("Error!"), where);
            QVERIFY2(tone == (RecordingBeeper::Tone{300, 300}), where);
        }
        QVERIFY2(rig.Text("edWSite0") == site, where);
        rss.push_back(ResidentKiB());
    }
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(Counter(rig, "pnOk0"), ok);
    QCOMPARE(Counter(rig, "pnError0"), errors);
    QCOMPARE(Counter(rig, "pnTotal0"), cycles);
    QCOMPARE(ok + errors, cycles);
    std::sort(written.begin(), written.end());
    QVERIFY2(std::adjacent_find(written.cbegin(), written.cend()) == written.cend(),
             "an ID was counted OK twice");
    // The faults came often enough to matter, and left enough to write.
    QVERIFY(cycles - cleanCycles >= cycles / 10);
    QVERIFY(ok >= cycles / 2);

    QVERIFY(rss.front() > 0);
    const auto quarter = std::ssize(rss) / 4;
    const double first = Mean(rss.cbegin(), rss.cbegin() + quarter);
    const double last = Mean(rss.cend() - quarter, rss.cend());
    const long peak = *std::max_element(rss.cbegin(), rss.cend());

    QString faultsText;
    for (const auto &[name, n] : faultCount)
        faultsText += QStringLiteral(" %1=%2").arg(name).arg(n);
    qInfo("soak: %d cycles, seed %u, fault rate %.2f: OK %d, Error %d, Total %d, "
          "cycles with a fault %d",
          cycles, seed, kFaultRate, ok, errors, Counter(rig, "pnTotal0"), cycles - cleanCycles);
    qInfo("soak: faults injected:%s", qPrintable(faultsText));
    qInfo("soak: %.1f s, %.0f ms a cycle", double(elapsed) / 1000.0,
          double(elapsed) / double(cycles));
    QStringList quarters;
    for (int q = 0; q < 4; ++q)
        quarters << QString::number(
            Mean(rss.cbegin() + q * quarter, rss.cbegin() + (q + 1) * quarter), 'f', 0);
    qInfo("soak: VmRSS by quarter %s KiB; last over first %+.0f KiB; peak %ld KiB",
          qPrintable(quarters.join(QStringLiteral(", "))), last - first, peak);
    QVERIFY2(last - first <= double(kRssSlackKiB),
             qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(last - first)));
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
