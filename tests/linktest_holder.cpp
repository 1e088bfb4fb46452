// Holds a device through SerialLink from another process, for the lock
// tests: prints "open" and keeps it until standard input ends, or prints
// why the open failed and exits with 1.

#include "link/seriallink.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    const QString device = QString::fromLocal8Bit(argv[1]);
    comms::SerialLink link;
    link.SetPortResolver([device](int) { return device; });
    if (!link.OpenPort(1, QStringLiteral("19200,n,8,1"))) {
        std::printf("%s\n", comms::ToString(link.LastOpenError()));
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    link.ClosePort();
    return 0;
}
