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

#include <vector>

namespace qel {

// Replaces `text` with the response to `request` and returns `code`. The
// response is the request's service name, then QEL_PLUGIN_RESPONSE_RETURN_CODE
// with `code` in decimal, QEL_PLUGIN_RESPONSE_MESSAGE with `message`, then the
// pairs of `values` in their order. Never fails.
//
// The text has no escape for its separator "@@@", so a pair that would read
// back as something else is left out, never written:
//   - a key that is empty, holds "=" or "@@@", or begins with "@";
//   - a value (the message included) that holds "@@@";
//   - a value that ends in "@", unless its pair is the last one written.
// Pairs of `values` under either answer key are left out too, and of the
// others the first 98 that can be carried fit (the code and the message take
// two of the 100 slots). When `leftOut` is given, the key of every pair left
// out is added to it, in this order: the message's key when the message was
// left out, then the keys of `values` in their order. A service name that
// holds "@@@" or ends in "@" (a request from the program never has one) is
// left out as well: the response then begins with the separator.
int Respond(CString& text, const CRequestInterface& request, int code, const CString& message,
            const CParameterList& values = CParameterList(),
            std::vector<CString>* leftOut = nullptr);

}  // namespace qel

#endif  // QEL_RESPONSE_H_
