#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "linux_launcher/linux_launcher.h"
#include "os/posix/text.h"
#include "platform/diagnostics.h"
#include "runner/record_file.h"

extern char** environ;

namespace linux_launcher {
namespace {

// Every signal whose default action ends a process and that can be caught: left to its default,
// one of them would end the launcher and leave the directory behind, so each is passed on. A
// fault of the launcher's own (SIGSEGV, SIGBUS, ...) still ends it: the kernel delivers those
// whatever the mask. The real-time signals follow, from SIGRTMIN on (glibc keeps the first two).
constexpr int passed_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                                  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
// How long the watcher waits for an unpack that is asked to stop.
constexpr std::uint64_t stop_wait_milliseconds = 2000;

sigset_t passed_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : passed_signals) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
  return set;
}

// The mask the launcher started with, and what it did on SIGCHLD: the program gets both back.
sigset_t original_mask;
struct sigaction original_child_action;
launcher::RunState* watched_state = nullptr;
// The program's id from when it has been started until it has ended (still unreaped, so that
// the id cannot go to another process meanwhile); 0 before, -1 after.
std::atomic<int> running_program{0};

bool asks_for_grace(int signal_number) { return signal_number == SIGTERM || signal_number == SIGHUP; }

// Before the program runs, the launcher ends as a console event ends the Windows one: the unpack
// stops between two writes, the directory goes, and the signal takes its course.
[[noreturn]] void end_before_program(int signal_number) {
  launcher::RunState& state = *watched_state;
  state.sweep_stop.store(true);
  state.unpacked.stop_writing.store(true);
  const std::uint64_t deadline = os::monotonic_milliseconds() + stop_wait_milliseconds;
  while (state.unpacked.writing.load() && os::monotonic_milliseconds() < deadline) os::sleep_milliseconds(10);
  if (launcher::unpack_directory_removable(state)) launcher::remove_unpack_directory(state);
  die_of(signal_number);
}

// A signal from the terminal (Ctrl+C, Ctrl+\, a hang-up) reaches the program's process group,
// the program included, by itself; the kernel's others (a broken pipe, a CPU limit) were about
// the launcher. Only what was sent to the launcher alone is passed on.
void pass_on(int program, const siginfo_t& info) {
  if (info.si_code != SI_KERNEL) ::kill(program, info.si_signo);
}

void* watch(void*) {
  const sigset_t set = passed_set();
  std::uint64_t kill_at = 0;  // after a SIGTERM or SIGHUP, when the program's grace is over
  for (;;) {
    siginfo_t info{};
    int signal_number = -1;
    if (kill_at == 0) {
      signal_number = ::sigwaitinfo(&set, &info);
    } else {
      const std::uint64_t now = os::monotonic_milliseconds();
      const std::uint64_t left = kill_at > now ? kill_at - now : 0;
      const timespec timeout{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000 * 1000000)};
      signal_number = ::sigtimedwait(&set, &info, &timeout);
      if (signal_number < 0 && errno == EAGAIN) {
        const int program = running_program.load();
        if (program > 0) ::kill(program, SIGKILL);
        kill_at = 0;
        continue;
      }
    }
    if (signal_number < 0) continue;
    const int program = running_program.load();
    // A signal between the fork and the id's store ends the run as well: the child, not yet
    // the program, dies with this process.
    if (program == 0) end_before_program(signal_number);
    if (program < 0) continue;
    pass_on(program, info);
    if (asks_for_grace(signal_number) && kill_at == 0) kill_at = os::monotonic_milliseconds() + launcher::grace_milliseconds;
  }
}

}  // namespace

void watch_signals(launcher::RunState& state) {
  watched_state = &state;
  // Started with SIGCHLD ignored, the program would be reaped unseen and its status lost.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &default_action, &original_child_action);
  const sigset_t set = passed_set();
  pthread_sigmask(SIG_BLOCK, &set, &original_mask);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, watch, nullptr) != 0) platform::fatal_exit(platform::message::signal_handler);
  pthread_detach(thread);
}

int start_program(const std::string& program, char* const* arguments) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) platform::fail_with_system_error(runner::start_program_message, os::last_error());
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) platform::fail_with_system_error(runner::start_program_message, os::last_error());
  if (child == 0) {
    // Only calls that are safe between fork and exec. A parent that died before the death signal
    // was asked for sends none: the program then must not start at all.
    ::close(report[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::pthread_sigmask(SIG_SETMASK, &original_mask, nullptr);
    ::sigaction(SIGCHLD, &original_child_action, nullptr);
    ::execve(program.c_str(), arguments, environ);
    const int error = errno;
    while (::write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  ::close(report[1]);
  running_program.store(child);
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    running_program.store(-1);
    // Named as the user knows it, the path in the unpack directory, not the one that was run.
    platform::fail_naming_path(runner::start_program_message, os::posix::launcher_path(arguments[0]).c_str(),
                               static_cast<std::uint32_t>(error));
  }
  return child;
}

int wait_for_program(int program) {
  // Waited for without reaping first, so that the id stays the program's while the watcher may
  // still send it a signal.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  running_program.store(-1);
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(program, &status, 0)) < 0 && errno == EINTR) {
  }
  // A status that cannot be read is a failure, never a success.
  return waited == program ? status : 1 << 8;
}

void die_of(int signal_number) {
  // The program's core file, if any, is the one that tells something.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
  // A signal whose default is to go on (none that a program dies of): end as a shell reports it.
  std::_Exit(128 + signal_number);
}

}  // namespace linux_launcher
