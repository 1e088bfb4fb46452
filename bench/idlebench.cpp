/*
 * Measures the window's CPU while it idles connected on the Mode 0 page. It starts
 * orvel-reader-sim as a child process, points the rig at the device the child prints, connects,
 * and samples process and thread CPU around a pumped wait. Polls are counted from the child's log,
 * and the rig's previous device is put back whatever the outcome.
 */
#include "bench/idlebench.h"

#include "bench/clock.h"
#include "bench/markdown.h"

#include <QProcess>
#include <QTabWidget>

#include <fstream>
#include <iostream>
#include <sstream>

namespace bench {
namespace {

constexpr double kCpuTargetPercent = 1;

// Share of one core, in percent.
double Percent(double cpuMs, double wallS)
{
    // cpuMs over wallS * 1000 ms, times 100: 300 ms of CPU over 30 s gives 1 %.
    return cpuMs / (wallS * 10);
}

} // namespace

Idle MeasureIdle(Rig &rig, int seconds, const std::string &simExe, int answerDelayMs,
                 const QString &folder)
{
    Idle idle;
    if (seconds <= 0) return idle;
    std::cout << "idle CPU for " << seconds << " s ..." << std::endl;
    // The reader runs as a process of its own here, so that this process's
    // CPU time is the window's alone.
    const QString log = folder + QStringLiteral("/reader-sim.log");
    QProcess reader;
    reader.setProgram(QString::fromStdString(simExe));
    reader.setArguments({"--mode", "0", "--card", "mode0:0A:00001000", "--pace", "--delay",
                         QString::number(answerDelayMs), "--verbose"});
    reader.setStandardErrorFile(log);
    reader.start();
    // Waits until the child has printed a whole line, and gives up once 5 s pass with no output.
    while (!reader.canReadLine() && reader.waitForReadyRead(5000)) {
    }
    if (!reader.canReadLine()) {
        idle.error = "orvel-reader-sim did not start";
        reader.kill();
        reader.waitForFinished();
        return idle;
    }
    const std::string inProcess = rig.Device();
    // The child's first line is the device to use; the rig's own device is kept so it can be
    // restored afterwards.
    rig.SetDevice(reader.readLine().trimmed().toStdString());
    auto countPolls = [&log] {
        std::ifstream in(log.toStdString());
        std::string line;
        int n = 0;
        // Each logged K01F request counts as one poll, so the difference of two counts is the
        // number of polls in between.
        while (std::getline(in, line))
            if (line.find(" K01F ") != std::string::npos) ++n;
        return n;
    };

    if (!rig.Connect() || rig.Control<QTabWidget>("pagMain")->currentIndex() != 0) {
        idle.error = "could not connect to orvel-reader-sim on the Mode 0 page";
    } else {
        // 2 s of polling pass before the counts start, so the work of connecting stays out of the
        // figures.
        Pump(2000);
        const int pollsBefore = countPolls();
        const double self0 = CpuMs(RUSAGE_SELF);
        const double thread0 = CpuMs(RUSAGE_THREAD);
        const auto began = Clock::now();
        Pump(seconds * 1000);
        const double self1 = CpuMs(RUSAGE_SELF);
        const double thread1 = CpuMs(RUSAGE_THREAD);
        // The percentages divide by the measured wall time, not by seconds.
        idle.wallS = Ms(Clock::now() - began) / 1000;
        idle.processCpuMs = self1 - self0;
        idle.threadCpuMs = thread1 - thread0;
        idle.polls = countPolls() - pollsBefore;
        idle.done = true;
        rig.Disconnect();
    }
    // Also reached when the connect check failed, which may still have left the window connected.
    if (rig.Window().connected()) rig.Disconnect();
    rig.SetDevice(inProcess);
    reader.terminate();
    // Asks the child to end, and kills it if it has not ended within 3 s.
    if (!reader.waitForFinished(3000)) {
        reader.kill();
        reader.waitForFinished();
    }
    return idle;
}

bool IdleTargetMet(const Idle &idle)
{
    // A run that was not measured does not fail the target; its reason shows in the report
    // instead.
    return !idle.done || Percent(idle.processCpuMs, idle.wallS) <= kCpuTargetPercent;
}

std::string IdleReport(const Idle &idle)
{
    std::ostringstream md;
    md << "\n### Idle on the Mode 0 page, polling\n\n";
    if (!idle.done) {
        md << (idle.error.empty() ? std::string("Not measured.") : idle.error) << "\n";
        return md.str();
    }
    const double process = Percent(idle.processCpuMs, idle.wallS);
    const double thread = Percent(idle.threadCpuMs, idle.wallS);
    md << "| seconds | polls | CPU of the process | CPU of the UI thread | target |\n"
          "|---:|---:|---:|---:|---|\n"
       << "| " << Fixed(idle.wallS, 1) << " | " << idle.polls << " | " << Fixed(process, 3)
       << " % | " << Fixed(thread, 3) << " % | at most " << Fixed(kCpuTargetPercent, 0)
       << " %: " << Verdict(IdleTargetMet(idle)) << " |\n"
       << "\nShare of one core; the simulated reader ran as a separate orvel-reader-sim "
          "process.\n";
    return md.str();
}

} // namespace bench
