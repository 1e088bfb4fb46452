// ledger-helper: the ledger in a process of its own, for the tests that
// need another user or several desks at once.
//
//   ledger-helper open TARGET command-line|store
//       prints "usable", or the reason; exit status 0 when usable, 1 if not
//   ledger-helper claim TARGET DESK COUNT START
//       opens TARGET as DESK, prints "ready", waits for a line on stdin, then
//       claims the Mode 0 IDs 0A 00000000 .. 0A COUNT-1, beginning at START
//       and wrapping. A claim it gets ends, 2 ms later, in error when its
//       turn i has i % 7 == 3, and is issued otherwise. One line per turn:
//         claimed DATA ID issued|error
//         taken DATA HOLDER_ID
//         failed DATA REASON

#include "ledger/ledger.h"

#include <QCoreApplication>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace {

int Usage()
{
    std::cerr << "usage: ledger-helper open TARGET command-line|store\n"
                 "       ledger-helper claim TARGET DESK COUNT START\n";
    return 2;
}

std::unique_ptr<ledger::Ledger> OpenOrSay(const QString &text, ledger::Origin origin,
                                          const QString &desk)
{
    QString why;
    const auto target = ledger::ParseTarget(text, &why);
    if (!target) {
        std::cout << why.toStdString() << std::endl;
        return nullptr;
    }
    auto l = ledger::Ledger::Open(*target, origin, desk);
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
    auto l = OpenOrSay(args[0], ledger::Origin::Store, args[1]);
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
            // The card would be written now; the other desks go on meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const bool error = i % 7 == 3;
            const bool marked =
                error ? l->MarkError(c.id, QStringLiteral("no answer"), QString(), &why)
                      : l->MarkIssued(c.id, QStringLiteral("0A") + data.toUpper(), QString(),
                                      QStringLiteral("SN1"), &why);
            line = marked ? QStringLiteral("claimed %1 %2 %3")
                                .arg(data.toUpper())
                                .arg(c.id)
                                .arg(error ? QStringLiteral("error") : QStringLiteral("issued"))
                          : QStringLiteral("failed %1 ").arg(data.toUpper()) + why;
            break;
        }
        case ledger::Ledger::Claim::Result::Taken:
            line = QStringLiteral("taken %1 %2").arg(data.toUpper()).arg(c.holder.id);
            break;
        case ledger::Ledger::Claim::Result::Failed:
            line = QStringLiteral("failed %1 ").arg(data.toUpper()) + c.reason;
            break;
        }
        std::cout << line.toStdString() << "\n";
    }
    std::cout << std::flush;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return Usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("open") && args.size() == 2) {
        const auto origin =
            args[1] == QLatin1String("store") ? ledger::Origin::Store : ledger::Origin::CommandLine;
        if (!OpenOrSay(args[0], origin, QString())) return 1;
        std::cout << "usable" << std::endl;
        return 0;
    }
    if (command == QLatin1String("claim") && args.size() == 4) return Claim(args);
    return Usage();
}
