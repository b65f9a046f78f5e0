// SamplePlugin: three small services that show how a plugin is written.
//
//   Echo      returns every parameter of the request as a response value.
//   HostInfo  HOST_NAME, OPERATING_SYSTEM and PROCESSOR_COUNT of the machine.
//   FileInfo  EXISTS, SIZE and MODIFIED of the file named by the parameter
//             Path; return code 2 when there is no such file.
//
// Every response carries QEL_PLUGIN_RESPONSE_RETURN_CODE and
// QEL_PLUGIN_RESPONSE_MESSAGE, and RequestService returns the same code: one
// call, qel::Respond, writes both. Each call leaves one DEBUG line under the
// name SamplePlugin in the program's log.
#include <qel/log.h>
#include <qel/plugin.h>

#include "host_facts.h"

namespace {

// A service reads the request, adds the values it answers with to `values`
// and returns its code; `message` says what happened, for the caller's log.
using Service = int (*)(const CRequestInterface& request, CParameterList& values,
                        CString& message);

bool IsLogSetting(const CString& key) {
  return key == QEL_PLUGIN_LOGPATHNAME_PARAMETER || key == QEL_PLUGIN_LOGFILENAME_PARAMETER ||
         key == QEL_PLUGIN_LOGLEVEL_PARAMETER || key == QEL_PLUGIN_LOGSIZE_PARAMETER ||
         key == QEL_PLUGIN_NBLOGFILE_PARAMETER;
}

int Echo(const CRequestInterface& request, CParameterList& values, CString& message) {
  int echoed = 0;
  for (int i = 0; i < request.GetParameterCount(); ++i) {
    if (IsLogSetting(request.GetKeyAt(i))) continue;
    values.SetParameter(request.GetKeyAt(i), request.GetValueAt(i));
    ++echoed;
  }
  message.Format(L"echoed %d parameters", echoed);
  return 0;
}

int HostInfo(const CRequestInterface&, CParameterList& values, CString& message) {
  const HostFacts facts = ReadHostFacts();
  values.SetParameter(L"HOST_NAME", facts.hostName);
  values.SetParameter(L"OPERATING_SYSTEM", facts.operatingSystem);
  values.SetParameter(L"PROCESSOR_COUNT", qel::DecimalText(facts.processorCount));
  message = L"host facts read";
  return 0;
}

int FileInfo(const CRequestInterface& request, CParameterList& values, CString& message) {
  CString path;
  if (request.GetParameter(L"Path", path) != 0 || path.IsEmpty()) {
    message = L"FileInfo needs a Path parameter, as in Path=/etc/hostname";
    return 1;
  }
  const FileFacts facts = ReadFileFacts(path);
  values.SetParameter(L"EXISTS", facts.exists ? L"yes" : L"no");
  if (!facts.exists) {
    message = L"no such file: " + path;
    return 2;
  }
  values.SetParameter(L"SIZE", qel::DecimalText(facts.size));
  values.SetParameter(L"MODIFIED", facts.modified);
  message = L"file found: " + path;
  return 0;
}

const struct {
  const wchar_t* name;
  Service run;
} kServices[] = {{L"Echo", Echo}, {L"HostInfo", HostInfo}, {L"FileInfo", FileInfo}};

}  // namespace

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  const CRequestInterface request(text);
  CParameterList values;
  CString message = L"unknown service [" + request.GetServiceName() +
                    L"]: SamplePlugin offers Echo, HostInfo and FileInfo";
  int code = 1;
  for (const auto& service : kServices) {
    if (request.GetServiceName() == service.name) code = service.run(request, values, message);
  }
  if (const auto log = qel::OpenRequestLog(request, L"SamplePlugin")) {
    CString line;
    line.Format(L"service [%ls] returns [%d]: %ls", request.GetServiceName().GetString(), code,
                message.GetString());
    log->Debug(line);
  }
  return qel::Respond(text, request, code, message, values);
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
