// The plugin SDK. A plugin library includes this header, links
// qel::plugin_sdk and defines the three entry points declared below:
//
//   QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString request);
//   QEL_PLUGIN_EXPORT int  QEL_PLUGIN_CALL RequestService(CString& text);
//   QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString response);
//
// The host calls them once each, in this order, on one thread, and unloads
// the library afterwards. `text` holds the request text on entry;
// RequestService replaces it with the response text and returns the
// service's result (qel::Respond, <qel/response.h>, does both at once). No
// exception may leave an entry point.
#ifndef QEL_PLUGIN_H_
#define QEL_PLUGIN_H_

#include <qel/cstring.h>
#include <qel/keys.h>
#include <qel/parameter_list.h>
#include <qel/request_interface.h>
#include <qel/response.h>

#if defined(_WIN32)
#define QEL_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define QEL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// 32-bit Windows plugins use the standard calling convention.
#if defined(_WIN32) && !defined(_WIN64)
#define QEL_PLUGIN_CALL __stdcall
#else
#define QEL_PLUGIN_CALL
#endif

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString request);
QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text);
QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString response);

#endif  // QEL_PLUGIN_H_
