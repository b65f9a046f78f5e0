// RunForOutput on Windows: CreateProcessW with an anonymous pipe, in a job
// object that ends it (and what it starts) with this process; the pipe read
// as it fills while the program runs, within its bound and its time.
#include <qel/text.h>
#include <windows.h>

#include <algorithm>

#include "platform/child_process.h"

namespace qel {
namespace platform {

namespace {

std::wstring Wide(const std::string& text) {
  const CString wide = FromUtf8(text);
  return std::wstring(wide.GetString(), wide.GetLength());
}

// `argument` as the C runtime's parser reads it back: quoted, with the
// backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  size_t backslashes = 0;
  for (const wchar_t ch : argument) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(ch == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += ch;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

}  // namespace

bool RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& working_directory, size_t max_bytes, unsigned milliseconds,
                  std::string& output) {
  output.clear();
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return false;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  // Closing the job's last handle ends every process in it: the helper and
  // whatever it started end with this process, however it ends.
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr) {
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  }
  std::wstring command = Quoted(Wide(program));
  for (const std::string& argument : arguments) command += L" " + Quoted(Wide(argument));
  const std::wstring folder = Wide(working_directory);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = write_end;
  startup.hStdError = null_device;
  PROCESS_INFORMATION process = {};
  const bool started =
      CreateProcessW(Wide(program).c_str(), &command[0], nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  CloseHandle(write_end);
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!started) {
    CloseHandle(read_end);
    if (job != nullptr) CloseHandle(job);
    return false;
  }
  // Where the job cannot be had (this process in a job that allows no
  // other), the helper is still ended below when it is late.
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  // The pipe is read as it fills, so that the helper never waits on it, and
  // no longer than the helper runs: a process it started may hold the pipe
  // open for ever.
  const ULONGLONG start = GetTickCount64();
  bool ended = false, overflow = false;
  char buffer[4096];
  for (;;) {
    DWORD available = 0, count = 0;
    if (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      const DWORD wanted = std::min<DWORD>(available, sizeof(buffer));
      if (!ReadFile(read_end, buffer, wanted, &count, nullptr) || count == 0) break;
      overflow = count > max_bytes - output.size();
      if (overflow) break;
      output.append(buffer, count);
      continue;
    }
    if (ended) break;  // all it wrote is read
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed >= milliseconds) break;
    const DWORD pause = static_cast<DWORD>(std::min<ULONGLONG>(10, milliseconds - elapsed));
    ended = WaitForSingleObject(process.hProcess, pause) == WAIT_OBJECT_0;
  }
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(read_end);
  CloseHandle(process.hProcess);
  if (job != nullptr) CloseHandle(job);
  if (!ended || overflow) output.clear();
  return ended && !overflow;
}

}  // namespace platform
}  // namespace qel
