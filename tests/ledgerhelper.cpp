// ledger-helper: the ledger in a process of its own, for the tests that
// need another user, another program, or several desks at once.
//
//   ledger-helper open TARGET
//       prints "usable", or the reason; exit status 0 when usable, 1 if not
//   ledger-helper create TARGET
//       prints "created", or the reason; exit status 0 when created
//   ledger-helper claim TARGET DESK COUNT START ERROR_EVERY UNCERTAIN_EVERY
//       opens TARGET as DESK, prints "ready", waits for a line on stdin, then
//       claims the Mode 0 IDs 0A 00000000 .. 0A COUNT-1, beginning at START
//       and wrapping. A claim it gets ends, 2 ms later, in error when its
//       turn i has i % ERROR_EVERY == 3, uncertain when i % UNCERTAIN_EVERY
//       == 5 (0: never), and is issued otherwise. One line per turn:
//         claimed DATA ID issued|error|uncertain HELD FREED
//       (HELD, FREED: the machine's monotonic clock in ns, taken after the
//       claim returned and before its outcome was recorded)
//         taken DATA HOLDER_ID
//         failed DATA REASON
//   ledger-helper hold TARGET DESK DATA
//       claims Mode 0 ID 0A DATA, prints "claimed ID" (or "failed REASON"),
//       then for each line on stdin: "issued" marks the claim issued and
//       prints "ok" or "refused REASON"; "quit" ends cleanly.

#include "ledger/ledger.h"

#include <QCoreApplication>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace {

int Usage()
{
    std::cerr << "usage: ledger-helper open TARGET\n"
                 "       ledger-helper create TARGET\n"
                 "       ledger-helper claim TARGET DESK COUNT START ERROR_EVERY "
                 "UNCERTAIN_EVERY\n"
                 "       ledger-helper hold TARGET DESK DATA\n";
    return 2;
}

std::optional<ledger::Target> Parse(const QString &text)
{
    QString why;
    const auto target = ledger::ParseTarget(text, &why);
    if (!target) std::cout << why.toStdString() << std::endl;
    return target;
}

std::unique_ptr<ledger::Ledger> OpenOrSay(const QString &text, const QString &desk)
{
    const auto target = Parse(text);
    if (!target) return nullptr;
    auto l = ledger::Ledger::Open(*target, desk);
    if (!l->usable()) {
        std::cout << l->reason().toStdString() << std::endl;
        return nullptr;
    }
    return l;
}

int Claim(const QStringList &args)
{
    const int count = args[2].toInt();
    const int start = args[3].toInt();
    const int errorEvery = args[4].toInt();
    const int uncertainEvery = args[5].toInt();
    auto l = OpenOrSay(args[0], args[1]);
    if (!l) return 1;
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);
    for (int i = 0; i < count; ++i) {
        const QString data = QStringLiteral("%1").arg((start + i) % count, 8, 16, QLatin1Char('0'));
        const auto c = l->ClaimId(0, QStringLiteral("0A"), data);
        QString line;
        QString why;
        switch (c.result) {
        case ledger::Ledger::Claim::Result::Claimed: {
            // The claim held the ID from before `held` until after `freed`:
            // the monotonic clock is the machine's, shared by the desks.
            const auto held = std::chrono::steady_clock::now();
            // The card would be written now; the other desks go on meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto freed = std::chrono::steady_clock::now();
            QString outcome = QStringLiteral("issued");
            bool marked = false;
            if (errorEvery > 0 && i % errorEvery == 3) {
                outcome = QStringLiteral("error");
                marked = l->MarkError(c.id, QStringLiteral("no answer"), QString(), &why);
            } else if (uncertainEvery > 0 && i % uncertainEvery == 5) {
                outcome = QStringLiteral("uncertain");
                marked = l->MarkUncertain(c.id, QStringLiteral("no answer to the read-back"),
                                          QString(), &why);
            } else {
                marked = l->MarkIssued(c.id, QStringLiteral("0A") + data.toUpper(), QString(),
                                       QStringLiteral("SN1"), &why);
            }
            auto ns = [](std::chrono::steady_clock::time_point t) {
                return qint64(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())
                        .count());
            };
            line = marked ? QStringLiteral("claimed %1 %2 %3 %4 %5")
                                .arg(data.toUpper())
                                .arg(c.id)
                                .arg(outcome)
                                .arg(ns(held))
                                .arg(ns(freed))
                          : QStringLiteral("failed %1 ").arg(data.toUpper()) + why;
            break;
        }
        case ledger::Ledger::Claim::Result::Taken:
            line = QStringLiteral("taken %1 %2").arg(data.toUpper()).arg(c.holder.id);
            break;
        case ledger::Ledger::Claim::Result::Crossed:
        case ledger::Ledger::Claim::Result::Failed:
            line = QStringLiteral("failed %1 ").arg(data.toUpper()) + c.reason;
            break;
        }
        std::cout << line.toStdString() << "\n";
    }
    std::cout << std::flush;
    return 0;
}

// One desk writing Mode 0 IDs 01 00000000.. or Mode 2 cards whose page 1
// reads as them (sites 0100000000..), each issued, or freed by an error
// every errorEvery-th: "claimed N id outcome held freed" (freed: the time
// the outcome was asked for), "crossed N id", "taken N id" or "failed N
// why", one line per ID.
int Cross(const QStringList &args)
{
    const int mode = args[2].toInt();
    const int count = args[3].toInt();
    const int errorEvery = args[4].toInt();
    auto l = OpenOrSay(args[0], args[1]);
    if (!l) return 1;
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);
    auto ns = [] {
        return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
    for (int i = 0; i < count; ++i) {
        const QString data = QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper();
        const auto c =
            mode == 0
                ? l->ClaimId(0, QStringLiteral("01"), data)
                : l->ClaimId(2, QStringLiteral("01") + data,
                             QStringLiteral("%1").arg(args[1].size(), 10, 10, QLatin1Char('0')));
        QString line;
        QString why;
        switch (c.result) {
        case ledger::Ledger::Claim::Result::Claimed: {
            const qint64 held = ns();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const bool error = errorEvery == 1 || (errorEvery > 0 && i % errorEvery == 1);
            // Taken before the outcome is asked for: its commit, which may
            // free the reading, cannot come earlier, while this process may
            // be descheduled for a while after it.
            const qint64 freed = ns();
            const bool marked =
                error ? l->MarkError(c.id, QStringLiteral("no answer"), QString(), &why)
                      : l->MarkIssued(c.id, QString(), QString(), QString(), &why);
            line = marked ? QStringLiteral("claimed %1 %2 %3 %4 %5")
                                .arg(i)
                                .arg(c.id)
                                .arg(error ? QStringLiteral("error") : QStringLiteral("issued"))
                                .arg(held)
                                .arg(freed)
                          : QStringLiteral("failed %1 ").arg(i) + why;
            break;
        }
        case ledger::Ledger::Claim::Result::Crossed:
            line = QStringLiteral("crossed %1 %2").arg(i).arg(c.holder.id);
            break;
        case ledger::Ledger::Claim::Result::Taken:
            line = QStringLiteral("taken %1 %2").arg(i).arg(c.holder.id);
            break;
        case ledger::Ledger::Claim::Result::Failed:
            line = QStringLiteral("failed %1 ").arg(i) + c.reason;
            break;
        }
        std::cout << line.toStdString() << "\n";
    }
    std::cout << std::flush;
    return 0;
}

int Hold(const QStringList &args)
{
    auto l = OpenOrSay(args[0], args[1]);
    if (!l) return 1;
    const auto c = l->ClaimId(0, QStringLiteral("0A"), args[2]);
    if (c.result != ledger::Ledger::Claim::Result::Claimed) {
        std::cout << "failed "
                  << (c.result == ledger::Ledger::Claim::Result::Taken ? std::string("taken")
                                                                       : c.reason.toStdString())
                  << std::endl;
        return 1;
    }
    std::cout << "claimed " << c.id << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") return 0;
        if (line == "issued") {
            QString why;
            if (l->MarkIssued(c.id, QStringLiteral("0A") + args[2], QString(), QString(), &why))
                std::cout << "ok" << std::endl;
            else
                std::cout << "refused " << why.toStdString() << std::endl;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return Usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("open") && args.size() == 1) {
        if (!OpenOrSay(args[0], QString())) return 1;
        std::cout << "usable" << std::endl;
        return 0;
    }
    if (command == QLatin1String("create") && args.size() == 1) {
        const auto target = Parse(args[0]);
        if (!target) return 1;
        QString why;
        if (!ledger::Ledger::Create(*target, &why)) {
            std::cout << why.toStdString() << std::endl;
            return 1;
        }
        std::cout << "created" << std::endl;
        return 0;
    }
    if (command == QLatin1String("claim") && args.size() == 6) return Claim(args);
    if (command == QLatin1String("hold") && args.size() == 3) return Hold(args);
    if (command == QLatin1String("cross") && args.size() == 5) return Cross(args);
    return Usage();
}
