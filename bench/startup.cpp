/*
 * Times single starts of a program on the X display. A StartProbe connects once and subscribes to
 * map events of the root's children. Each Run then spawns the program and waits up to 20 s for a
 * map event of a window whose _NET_WM_PID is the child's pid. It reads the child's VmHWM from
 * /proc at that mapping and again after holdMs. A child still running at the end is sent SIGTERM
 * and reaped. Without libxcb at build time, the probe only reports why it cannot measure.
 */
#include "startup.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef ORVEL_BENCH_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace bench {

#ifdef ORVEL_BENCH_HAVE_XCB

namespace {

using Clock = std::chrono::steady_clock;

// Parses the number after "VmHWM:" in /proc/pid/status, the process's peak resident set in kB; it
// gives 0 when the file or the line is missing.
long PeakKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void EndChild(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

xcb_atom_t Atom(xcb_connection_t *c, const char *name)
{
    // With only_if_exists set to 0, the atom is created if it is missing; a failed reply gives
    // XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The pid that the toolkit put on the window, or 0.
pid_t WindowPid(xcb_connection_t *c, xcb_window_t window, xcb_atom_t pidAtom)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = 0;
    // Exactly one 32-bit CARDINAL is read; anything else, or no reply, gives 0, which matches no
    // spawned pid.
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = static_cast<pid_t>(*static_cast<std::uint32_t *>(xcb_get_property_value(reply)));
    std::free(reply);
    return pid;
}

} // namespace

struct StartProbe::Display
{
    xcb_connection_t *c = nullptr;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;

    void DropEvents()
    {
        // Frees every queued event without looking at it.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c))
            std::free(event);
    }
};

StartProbe::StartProbe() : m_display(std::make_unique<Display>())
{
    const char *display = std::getenv("DISPLAY");
    // Without DISPLAY there is no server to connect to; the reason is kept, and Run returns it.
    if (!display || !*display) {
        m_unavailable = "no X display (scripts/bench runs the bench under xvfb-run)";
        return;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // The connection is stored even when it fails, so the destructor still disconnects it.
    m_display->c = c;
    if (xcb_connection_has_error(c)) {
        m_unavailable = std::string("cannot connect to the X display ") + display;
        return;
    }
    m_display->pidAtom = Atom(c, "_NET_WM_PID");
    // Map events of every child of the root, asked for (and confirmed)
    // before any program is started.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (xcb_generic_error_t *e = xcb_request_check(
            c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(e);
        // If the server refuses the event mask, the probe cannot see mappings and is unavailable.
        m_unavailable = "cannot watch the root window";
    }
}

StartProbe::~StartProbe()
{
    if (m_display->c) xcb_disconnect(m_display->c);
}

StartRun StartProbe::Run(const std::string &exe, const std::vector<std::string> &env, int holdMs)
{
    StartRun run;
    if (!m_unavailable.empty()) {
        run.error = m_unavailable;
        return run;
    }
    xcb_connection_t *c = m_display->c;
    if (const int error = xcb_connection_has_error(c)) {
        run.error = "X connection lost (xcb error " + std::to_string(error) + ")";
        return run;
    }
    m_display->DropEvents(); // the windows of earlier runs going

    // envp and argv point into env and exe, which outlive the spawn, and both lists end with the
    // null entry posix_spawn needs.
    std::vector<char *> envp;
    for (const std::string &s : env)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(exe.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to /dev/null, while stdin is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    // Timing starts before the spawn call, so the spawn itself is included in mappedMs.
    const auto spawned = Clock::now();
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.error = std::string("cannot start the program: ") + std::strerror(rc);
        return run;
    }

    const auto deadline = spawned + std::chrono::seconds(20);
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!run.ok && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        // Taken as the event is read, before the round trip that checks
        // whose window it is.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const auto at = Clock::now();
            // Masking off the top bit also matches map events sent by another client; only the
            // first matching map counts, and later events are just freed.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && !run.ok) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                // A window without the pid property reads as 0 and is skipped, as are windows of
                // other clients.
                if (WindowPid(c, map->window, m_display->pidAtom) == pid) {
                    run.ok = true;
                    run.mappedMs = std::chrono::duration<double, std::milli>(at - spawned).count();
                    run.peakAtMapKb = PeakKb(pid);
                }
            }
            std::free(event);
        }
        // A lost connection ends the wait and is reported as no window.
        if (xcb_connection_has_error(c)) break;
        int status = 0;
        // WNOHANG checks without blocking; a child that has ended is reaped here and is not
        // signalled.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.ok = false;
            run.error = "the program ended before its window was shown";
            return run;
        }
    }
    if (!run.ok) {
        run.error = "no window within 20 s";
        EndChild(pid);
        return run;
    }
    // The second reading, taken after holdMs, holds the peak of the window's first moments on
    // screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    run.peakShownKb = PeakKb(pid);
    EndChild(pid);
    return run;
}

#else

struct StartProbe::Display
{
};

// Every Run then fails with this reason without starting anything.
StartProbe::StartProbe() : m_unavailable("built without libxcb") {}

StartProbe::~StartProbe() = default;

StartRun StartProbe::Run(const std::string &, const std::vector<std::string> &, int)
{
    StartRun run;
    run.error = m_unavailable;
    return run;
}

#endif

} // namespace bench
