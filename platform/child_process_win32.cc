// RunForOutput on Windows: CreateProcessW with an anonymous pipe, read by a
// thread of its own while the program runs, within its bound and its time.
#include <qel/text.h>

#include <thread>
#include <windows.h>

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
                  size_t max_bytes, unsigned milliseconds, std::string& output) {
  output.clear();
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return false;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  std::wstring command = Quoted(Wide(program));
  for (const std::string& argument : arguments) command += L" " + Quoted(Wide(argument));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = write_end;
  startup.hStdError = null_device;
  PROCESS_INFORMATION process = {};
  const bool started = CreateProcessW(Wide(program).c_str(), &command[0], nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(write_end);
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!started) {
    CloseHandle(read_end);
    return false;
  }
  CloseHandle(process.hThread);
  // A thread reads the pipe to its end, or to the bound; this one waits for
  // the program's end within its time.
  bool overflow = false;
  std::thread reader([&] {
    char buffer[4096];
    DWORD count = 0;
    // Past the bound the rest is drained, so that the program never waits
    // on a full pipe.
    while (ReadFile(read_end, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
      overflow = overflow || count > max_bytes - output.size();
      if (!overflow) output.append(buffer, count);
    }
  });
  bool ended = WaitForSingleObject(process.hProcess, milliseconds) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  // The program's end closes the pipe's last writing end: the reader sees it.
  WaitForSingleObject(process.hProcess, INFINITE);
  reader.join();
  CloseHandle(read_end);
  CloseHandle(process.hProcess);
  if (!ended || overflow) output.clear();
  return ended && !overflow;
}

}  // namespace platform
}  // namespace qel
