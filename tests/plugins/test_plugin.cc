// TestPlugin: a plugin whose behaviour the request's service name selects.
//   Echo     leaves the text alone and returns the request's RESULT (0
//            without one).
//   Empty    empties the text and returns the request's RESULT.
//   Respond  answers "Respond" with QEL_PLUGIN_RESPONSE_RETURN_CODE,
//            QEL_PLUGIN_RESPONSE_MESSAGE and VALUE taken from the request's
//            CODE, MESSAGE and VALUE (each only when present), and returns
//            the request's RESULT (0 without one). For large responses:
//            BYTES=n makes VALUE n characters of "abc...z" repeated, and
//            PAIRS=n appends n items KEY1=1 ... KEYn=n to the response text
//            (written directly: a table holds at most 100 pairs). NUL=1 puts
//            a NUL character at the start of the message. UNITS=h,h,...
//            makes VALUE those wide units, given in hex: values that are no
//            character, and lone surrogates, included. CODEUNITS=h,h,...
//            makes the code text likewise.
//   Answer   answers with qel::Respond: the message MESSAGE and the pairs
//            VALUE (made as for Respond) and NEXT=after. Its code is the
//            number of pairs Respond left out, and the message, when any
//            were, names them: "left out: KEY KEY".
//   Note     answers as the reference's example (docs/sdk.md) does: with
//            the message MESSAGE and the pairs KEY=VALUE (KEY "VALUE" by
//            default; VALUE made as for Respond) and NEXT=after; with code 3
//            and a note alone when Respond left any out.
// With RECORD=<file> in the request, every entry point appends the text it
// received to that file, so the tests see what crossed the boundary.
#include <qel/plugin.h>

#include <cwchar>
#include <vector>

#include "record.h"

namespace {

// Taken from the request by Initialize, which always runs first; a fixed
// buffer, so nothing of the plugin's heap outlives the call.
char record_path[4096];
bool recording = false;

void Record(const char* label, const CString& text) {
  if (recording) qel_test::AppendRecord(record_path, label, text);
}

// Copies `from_key` of the request into the response as `to_key`, when present.
void CopyParameter(const CRequestInterface& request, const wchar_t* from_key,
                   CRequestInterface& response, const wchar_t* to_key) {
  CString value;
  if (request.GetParameter(from_key, value) == 0) response.SetParameter(to_key, value);
}

// The request's value for `key` as a number; 0 when absent.
long Number(const CRequestInterface& request, const wchar_t* key) {
  CString text;
  request.GetParameter(key, text);
  return std::wcstol(text.GetString(), nullptr, 10);
}

// Appends to `text` the wide units the request's `key` gives in hex,
// separated by commas.
void AppendUnits(const CRequestInterface& request, const wchar_t* key, CString& text) {
  CString units;
  if (request.GetParameter(key, units) != 0) return;
  for (const wchar_t* unit = units.GetString(); *unit != L'\0';) {
    wchar_t* end = nullptr;
    const unsigned long code = std::wcstoul(unit, &end, 16);
    if (end == unit) break;
    const wchar_t ch = static_cast<wchar_t>(code);
    text.Append(&ch, 1);
    unit = *end == L',' ? end + 1 : end;
  }
}

// The value BYTES and UNITS make; empty without them.
CString MadeValue(const CRequestInterface& request) {
  const long bytes = Number(request, L"BYTES");
  CString value;
  for (long i = 0; i < bytes; ++i) value += static_cast<wchar_t>(L'a' + i % 26);
  AppendUnits(request, L"UNITS", value);
  return value;
}

int Answer(const CRequestInterface& request, CString& text) {
  CString message;
  request.GetParameter(L"MESSAGE", message);
  CString value = MadeValue(request);
  if (value.IsEmpty()) request.GetParameter(L"VALUE", value);
  CParameterList values;
  values.SetParameter(L"VALUE", value);
  values.SetParameter(L"NEXT", L"after");
  // A first answer tells what the response cannot carry.
  std::vector<CString> leftOut;
  CString scratch;
  qel::Respond(scratch, request, 0, message, values, &leftOut);
  if (!leftOut.empty()) {
    message = L"left out:";
    for (const CString& key : leftOut) message += L" " + key;
  }
  return qel::Respond(text, request, static_cast<int>(leftOut.size()), message, values);
}

int Note(const CRequestInterface& request, CString& text) {
  const int code = 0;
  CString message;
  request.GetParameter(L"MESSAGE", message);
  CString key;
  if (request.GetParameter(L"KEY", key) != 0) key = L"VALUE";
  CString value = MadeValue(request);
  if (value.IsEmpty()) request.GetParameter(L"VALUE", value);
  CParameterList values;
  values.SetParameter(key, value);
  values.SetParameter(L"NEXT", L"after");
  // docs/sdk.md shows the lines from here to its end, as they are.
  std::vector<CString> leftOut;
  qel::Respond(text, request, code, message, values, &leftOut);
  if (!leftOut.empty()) {  // fail, saying so: a key may not fit in the note
    CString note;
    note.Format(L"pairs left out: %d", static_cast<int>(leftOut.size()));
    return qel::Respond(text, request, 3, note);
  }
  return code;
}

int Respond(const CRequestInterface& request, CString& text) {
  CRequestInterface response;
  response.SetServiceName(L"Respond");
  CopyParameter(request, L"CODE", response, QEL_PLUGIN_RESPONSE_RETURN_CODE);
  CString code;
  AppendUnits(request, L"CODEUNITS", code);
  if (!code.IsEmpty()) response.SetParameter(QEL_PLUGIN_RESPONSE_RETURN_CODE, code);
  CopyParameter(request, L"MESSAGE", response, QEL_PLUGIN_RESPONSE_MESSAGE);
  if (Number(request, L"NUL") != 0) {
    CString message;
    request.GetParameter(L"MESSAGE", message);
    response.SetParameter(QEL_PLUGIN_RESPONSE_MESSAGE, CString(L"", 1) + message);
  }
  CopyParameter(request, L"VALUE", response, L"VALUE");
  const CString value = MadeValue(request);
  if (!value.IsEmpty()) response.SetParameter(L"VALUE", value);
  int error = 0;
  text = response.GetRequestText(error);
  const long pairs = Number(request, L"PAIRS");
  for (long i = 1; i <= pairs; ++i) {
    CString pair;
    pair.Format(L"@@@KEY%ld=%ld", i, i);
    text += pair;
  }
  return static_cast<int>(Number(request, L"RESULT"));
}

}  // namespace

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString request) {
  recording = qel_test::FindRecordPath(request, record_path);
  Record("Initialize", request);
}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  Record("RequestService", text);
  const CRequestInterface request(text);
  if (request.GetServiceName() == L"Respond") return Respond(request, text);
  if (request.GetServiceName() == L"Answer") return Answer(request, text);
  if (request.GetServiceName() == L"Note") return Note(request, text);
  if (request.GetServiceName() == L"Empty") text.Empty();
  return static_cast<int>(Number(request, L"RESULT"));
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString response) {
  Record("Release", response);
  recording = false;
}
