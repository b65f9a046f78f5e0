// RunEndPlugin: ends, or tries to end, the run from where a plugin should
// not, for the tests of how a run ends. The request's service name says how:
//   Fork            forks a child that ends as HOW says (exit: exit(CODE);
//                   exec: a failed exec, then exit(127); term: stopped by
//                   SIGTERM from this process) and answers CHILD with how
//                   the child ended ("exit 0", "signal 15")
//   ExitNearDeadline  calls exit(0) EARLY_US microseconds before one second
//                   has passed since the library was loaded
//   ReturnNearDeadline  returns 0 then
//   ExitAfterRelease  answers return code 5; after Release, a thread of the
//                   plugin, kept loaded, calls exit(0) DELAY_US microseconds
//                   later (50000 without), with LOCK and LOG while the
//                   program's thread waits for the log set: Release takes the
//                   set's lock (the file LOCK) and fills its current file (LOG)
//   ExitAtTheEnd    answers return code 5; kept loaded, the library calls
//                   exit(CODE) as the process ends: in its destructor
//                   (HOW=destructor) or from a thread the destructor starts
//                   (HOW=thread)
//   ExitRace        THREADS threads call exit(0) at the moment the program's
//                   thread crashes
//   WriteToClosedOutput  closes standard output, then writes to descriptor
//                   1 without end
//   Spin            spins without end
//   ProcessId       answers PID with the process id
//   Raise           raises the signal SIGNAL (a number)
//   ForkReturns     takes a lock on the file HELD (flock), then forks
//                   (HOW=fork) or becomes a daemon (HOW=daemon); the process
//                   that is not the caller's returns into the program, the
//                   forked child 50 ms later, holding the lock as long as it
//                   lives; the caller's process answers FORKED=yes
//   UseUpDescriptors  opens /dev/null until no descriptor is left, then
//                   crashes (THEN=crash) or answers return code 2
//   LeaveBehind     sets what WHAT names (handler: a SIGTERM handler;
//                   stack: an alternate signal stack in the library's own
//                   memory; child: a SIGCHLD handler; mask: SIGTERM blocked
//                   on the program's thread) and leaves it set when
//                   it is unloaded; fills standard output (a pipe nobody
//                   reads, then full) and starts a shell that creates the
//                   file READY 200 ms later, when the program waits to write
//                   its fifth line, and then ends (a SIGCHLD to the program)
//   WaitForOffsetChange  returns once the local time's offset from UTC has
//                   changed (a change of daylight saving time), at most 30 s
// Any other service returns 0 and leaves the text alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <qel/keys.h>
#include <qel/plugin.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "record.h"

extern char** environ;

namespace {

using qel_test::Parameter;

struct timespec g_loaded;
__attribute__((constructor)) void OnLoad() { clock_gettime(CLOCK_MONOTONIC, &g_loaded); }

// Answers `key`=`value` with return code `code`.
void Answer(CString& text, const wchar_t* key, const std::string& value, const wchar_t* code) {
  CRequestInterface response;
  response.SetServiceName(CRequestInterface(text).GetServiceName());
  response.SetParameter(QEL_PLUGIN_RESPONSE_RETURN_CODE, code);
  response.SetParameter(key, CString(value.c_str()));
  int error = 0;
  text = response.GetRequestText(error);
}

std::string Fork(const std::string& how, int code) {
  const pid_t child = fork();
  if (child == 0) {
    if (how == "exec") {
      execl("/nonexistent/program", "program", static_cast<char*>(nullptr));
      std::exit(127);
    }
    if (how == "term") {
      for (;;) pause();
    }
    std::exit(code);
  }
  if (how == "term") {
    usleep(20 * 1000);
    kill(child, SIGTERM);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

// Sleeps until `early` microseconds before one second after the loading.
void SleepToNearDeadline(long early) {
  struct timespec at = g_loaded;
  at.tv_sec += 1;
  at.tv_nsec -= early * 1000;
  while (at.tv_nsec < 0) {
    at.tv_nsec += 1000000000;
    --at.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

std::atomic<bool> g_released{false};
std::string g_lockPath;
std::string g_logPath;
long g_exitDelay = 0;  // microseconds

// Keeps the library loaded after the program unloads it, as -z nodelete
// does, so that its thread goes on running.
void KeepLoaded() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&KeepLoaded), &info) != 0) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

void ExitAfterRelease() {
  while (!g_released) usleep(1000);
  usleep(static_cast<useconds_t>(g_exitDelay));
  std::exit(0);
}

// How ExitAtTheEnd's library ends the process as it ends: "" for not at all.
std::string g_endExit;
int g_endExitCode = 0;

__attribute__((destructor)) void OnUnload() {
  if (g_endExit == "destructor") std::exit(g_endExitCode);
  if (g_endExit == "thread") {
    std::thread([] { std::exit(g_endExitCode); }).detach();
    usleep(100 * 1000);
  }
}

// The lock the processes of ForkReturns hold.
void HoldLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
  flock(fd, LOCK_EX);
}

void ForkReturns(const std::string& how, const std::string& held) {
  HoldLock(held);
  if (how == "daemon") {
    if (daemon(1, 1) != 0) std::abort();
    return;
  }
  if (fork() == 0) usleep(50 * 1000);
}

void UseUpDescriptors() {
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
}

void Ignore(int) {}
char g_alternateStack[256 * 1024];

// Writes to standard output until it takes no more, without waiting.
void FillStandardOutput() {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'o');
  while (write(STDOUT_FILENO, chunk.data(), chunk.size()) > 0) {
  }
  fcntl(STDOUT_FILENO, F_SETFL, flags);
}

void LeaveBehind(const std::string& what, const std::string& ready) {
  struct sigaction action = {};
  action.sa_handler = Ignore;
  sigemptyset(&action.sa_mask);
  if (what == "handler") sigaction(SIGTERM, &action, nullptr);
  if (what == "child") sigaction(SIGCHLD, &action, nullptr);
  if (what == "mask") {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  }
  if (what == "stack") {
    stack_t stack = {};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof(g_alternateStack);
    sigaltstack(&stack, nullptr);
  }
  FillStandardOutput();
  const char* argv[] = {"sh", "-c", "sleep 0.2 && : > \"$0\"", ready.c_str(), nullptr};
  pid_t shell = 0;
  posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
}

long UtcOffsetNow() {
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

void WaitForOffsetChange() {
  const long offset = UtcOffsetNow();
  for (int i = 0; i < 3000 && UtcOffsetNow() == offset; ++i) usleep(10 * 1000);
}

// Takes the log set's lock and leaves it held, then fills the file that
// takes the program's next line: the program's thread waits for the lock to
// move the set on.
void HoldTheLogSet() {
  const int lock = open(g_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  flock(lock, LOCK_EX);
  const int log = open(g_logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const std::string padding = "xx/xx/xx xx:xx:xx  " + std::string(1003, '.') + "\r\n";
  while (lseek(log, 0, SEEK_END) < 3072 * 1024) {
    if (write(log, padding.data(), padding.size()) <= 0) break;
  }
  close(log);
}

[[noreturn]] void Crash() {
  // Not address 0: the same fault FaultPlugin makes.
  int* volatile nowhere = reinterpret_cast<int*>(~static_cast<uintptr_t>(0) - 4095);
  *nowhere = 1;
  for (;;) pause();
}

[[noreturn]] void ExitRace(int threads) {
  std::atomic<int> ready{0};
  std::vector<std::thread> exiting;
  for (int i = 0; i < threads; ++i) {
    exiting.emplace_back([&ready, threads] {
      ++ready;
      while (ready.load() <= threads) {
      }
      std::exit(0);
    });
  }
  while (ready.load() < threads) {
  }
  ++ready;
  Crash();
}

}  // namespace

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  const CRequestInterface request(text);
  const CString& service = request.GetServiceName();
  if (service == L"Fork") {
    Answer(text, L"CHILD",
           Fork(Parameter(request, L"HOW"), std::atoi(Parameter(request, L"CODE").c_str())), L"0");
  } else if (service == L"ExitNearDeadline" || service == L"ReturnNearDeadline") {
    SleepToNearDeadline(std::atol(Parameter(request, L"EARLY_US").c_str()));
    if (service == L"ExitNearDeadline") std::exit(0);
  } else if (service == L"ExitAfterRelease") {
    g_lockPath = Parameter(request, L"LOCK");
    g_logPath = Parameter(request, L"LOG");
    const std::string delay = Parameter(request, L"DELAY_US");
    g_exitDelay = delay.empty() ? 50 * 1000 : std::atol(delay.c_str());
    KeepLoaded();
    std::thread(ExitAfterRelease).detach();
    Answer(text, L"ANSWER", "given", L"5");
    return 5;
  } else if (service == L"ExitRace") {
    ExitRace(std::atoi(Parameter(request, L"THREADS").c_str()));
  } else if (service == L"WriteToClosedOutput") {
    close(STDOUT_FILENO);
    for (;;) {
      if (write(STDOUT_FILENO, "RunEndPlugin output\n", 20) < 0) {
        // Closed: the next write tries again.
      }
    }
  } else if (service == L"Spin") {
    for (volatile unsigned long turns = 0;; ++turns) {
    }
  } else if (service == L"ProcessId") {
    Answer(text, L"PID", std::to_string(getpid()), L"0");
  } else if (service == L"ExitAtTheEnd") {
    g_endExit = Parameter(request, L"HOW");
    g_endExitCode = std::atoi(Parameter(request, L"CODE").c_str());
    KeepLoaded();
    Answer(text, L"ANSWER", "given", L"5");
    return 5;
  } else if (service == L"Raise") {
    raise(std::atoi(Parameter(request, L"SIGNAL").c_str()));
  } else if (service == L"ForkReturns") {
    ForkReturns(Parameter(request, L"HOW"), Parameter(request, L"HELD"));
    Answer(text, L"FORKED", "yes", L"0");
  } else if (service == L"UseUpDescriptors") {
    const bool crash = Parameter(request, L"THEN") == "crash";
    UseUpDescriptors();
    if (crash) Crash();
    Answer(text, L"ANSWER", "given", L"2");
    return 2;
  } else if (service == L"LeaveBehind") {
    LeaveBehind(Parameter(request, L"WHAT"), Parameter(request, L"READY"));
  } else if (service == L"WaitForOffsetChange") {
    WaitForOffsetChange();
  }
  return 0;
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {
  if (!g_lockPath.empty()) HoldTheLogSet();
  g_released = true;
}
