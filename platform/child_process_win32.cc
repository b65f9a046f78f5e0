// RunForOutput on Windows: CreateProcessW with an anonymous pipe, read as it
// fills until the program ends, its bound or its time.
#include <qel/text.h>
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
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  bool complete = false;
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) {
      complete = true;  // the writing end is closed: the program is done writing
      break;
    }
    if (available == 0) {
      if (GetTickCount64() >= deadline) break;
      Sleep(5);
      continue;
    }
    DWORD count = 0;
    if (!ReadFile(read_end, buffer, sizeof(buffer), &count, nullptr) ||
        count > max_bytes - output.size()) {
      break;
    }
    output.append(buffer, count);
  }
  CloseHandle(read_end);
  DWORD code = 1;
  if (complete &&
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(deadline > GetTickCount64()
                                                                   ? deadline - GetTickCount64()
                                                                   : 0)) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    complete = false;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(process.hProcess);
  if (!complete) output.clear();
  return complete;
}

}  // namespace platform
}  // namespace qel
