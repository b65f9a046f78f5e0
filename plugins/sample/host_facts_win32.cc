/*
 * Answers the host and file questions through the wide Windows API. A failed name, attribute or
 * time call leaves its fields at their defaults.
 */
#include <windows.h>

#include "host_facts.h"

namespace {

using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);

// The system's own version: GetVersionEx reports what an application
// manifest promises rather than what runs.
CString WindowsVersion() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  // ntdll is loaded in every Windows process; this handle adds no reference, so nothing is
  // released.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get_version = reinterpret_cast<RtlGetVersionCall>(
      reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr));
  // The call returns an NTSTATUS, where 0 means success.
  if (get_version == nullptr || get_version(&version) != 0) return L"Windows";
  CString text;
  text.Format(L"Windows %lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion,
              version.dwBuildNumber);
  return text;
}

const wchar_t* ArchitectureName(WORD architecture) {
  switch (architecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return L"x86_64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return L"x86";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return L"arm64";
    default:
      return L"unknown";
  }
}

}  // namespace

HostFacts ReadHostFacts() {
  HostFacts facts;
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (GetComputerNameW(name, &length)) facts.hostName = name;
  SYSTEM_INFO system;
  // Reports the real processor even to a 32-bit process on 64-bit Windows, where GetSystemInfo
  // would describe the emulated one.
  GetNativeSystemInfo(&system);
  facts.operatingSystem = WindowsVersion() + L" " + ArchitectureName(system.wProcessorArchitecture);
  facts.processorCount = static_cast<int>(system.dwNumberOfProcessors);
  return facts;
}

FileFacts ReadFileFacts(const CString& path) {
  FileFacts facts;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.GetString(), GetFileExInfoStandard, &data)) return facts;
  facts.exists = true;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  facts.size = static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                                      data.nFileSizeLow);
  SYSTEMTIME utc;
  SYSTEMTIME local;
  // The stored time is UTC; the null argument selects the machine's current time zone. If either
  // step fails, modified stays empty while exists and size remain set.
  if (FileTimeToSystemTime(&data.ftLastWriteTime, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    facts.modified.Format(L"%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                          local.wHour, local.wMinute, local.wSecond);
  }
  return facts;
}
