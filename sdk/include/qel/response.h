// The end of every service: one call writes the response text and returns
// the service's code, so that the code a plugin returns and the code its
// response carries are always the same.
//
//   return qel::Respond(text, request, code, message, values);
#ifndef QEL_RESPONSE_H_
#define QEL_RESPONSE_H_

#include <qel/cstring.h>
#include <qel/parameter_list.h>
#include <qel/request_interface.h>

namespace qel {

// Replaces `text` with the response to `request` and returns `code`. The
// response is the request's service name, then QEL_PLUGIN_RESPONSE_RETURN_CODE
// with `code` in decimal, QEL_PLUGIN_RESPONSE_MESSAGE with `message`, then the
// pairs of `values` in their order. The code and the message take the first
// two slots: a pair of `values` under either key is left out, and of the
// others the first 98 fit. Keys and values are written as they are: a key
// holds neither "=" nor "@@@", a value no "@@@", and no "@" stands next to a
// separator, or the response reads back otherwise. Never fails.
int Respond(CString& text, const CRequestInterface& request, int code, const CString& message,
            const CParameterList& values = CParameterList());

}  // namespace qel

#endif  // QEL_RESPONSE_H_
