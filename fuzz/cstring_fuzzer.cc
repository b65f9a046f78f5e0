// Fuzzes CString against std::wstring: the input is a program of operations
// (Find, Mid, Left, +=, Append from inside the string itself, Format,
// assignment from its own text, comparison) on two strings, each checked
// against the same operation on a std::wstring after every step. A string
// may hold NUL characters; only the operations that take a C string stop at
// the first one.
#include <cstddef>
#include <cstdint>
#include <string>

#include <qel/cstring.h>

#include "fuzz/fuzz_text.h"

namespace {

// Longer strings add nothing but time.
constexpr size_t kMaxLength = 1 << 16;

class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return next_ >= size_; }
  uint8_t Byte() { return next_ < size_ ? data_[next_++] : 0; }
  // Positions and counts: small values mostly, negative and far out of
  // range ones too.
  int Number() { return static_cast<int16_t>(Byte() | Byte() << 8); }
  // A piece of text: a length byte, then that many input bytes as text.
  std::wstring Text() {
    const size_t length = Byte();
    const size_t start = next_ < size_ ? next_ : size_;
    const size_t end = start + length < size_ ? start + length : size_;
    next_ = end;
    return qel_fuzz::WideText(data_ + start, end - start);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
};

void CheckSame(const CString& actual, const std::wstring& expected) {
  QEL_FUZZ_CHECK(actual.GetLength() == static_cast<int>(expected.size()));
  QEL_FUZZ_CHECK(expected.compare(0, expected.size(), actual.GetString(), expected.size()) ==
                 0);
  QEL_FUZZ_CHECK(actual.IsEmpty() == expected.empty());
  // A C text ends at its NUL: a string holding one equals no C text.
  QEL_FUZZ_CHECK((actual == expected.c_str()) == (expected.find(L'\0') == std::wstring::npos));
}

std::wstring MidOf(const std::wstring& text, int start, int count) {
  const int length = static_cast<int>(text.size());
  if (start < 0) start = 0;
  if (start > length) start = length;
  if (count > length - start) count = length - start;
  return count > 0 ? text.substr(static_cast<size_t>(start), static_cast<size_t>(count))
                   : std::wstring();
}

int FindOf(size_t found) {
  return found == std::wstring::npos ? -1 : static_cast<int>(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Program program(data, size);
  CString strings[2];
  std::wstring models[2];
  while (!program.AtEnd()) {
    const uint8_t op = program.Byte();
    const int i = op >> 7;  // the string operated on; the other is j
    const int j = 1 - i;
    CString& s = strings[i];
    std::wstring& model = models[i];
    const int length = static_cast<int>(model.size());
    switch (op & 0x0F) {
      case 0: {
        const std::wstring text = program.Text();
        s += CString(text.c_str());
        model += text;
        break;
      }
      case 1:
        s += s;
        model += std::wstring(model);
        break;
      case 2:
        s += strings[j];
        model += models[j];
        break;
      case 3: {
        const wchar_t ch = static_cast<wchar_t>(program.Byte() | 0x100 * program.Byte());
        s += ch;
        model += ch;
        break;
      }
      case 4: {  // a part of the string appended to itself
        const int start = length == 0 ? 0 : (program.Number() & 0x7FFF) % length;
        const int count = length == 0 ? 0 : (program.Number() & 0x7FFF) % (length - start + 1);
        s.Append(s.GetString() + start, count);
        model += model.substr(static_cast<size_t>(start), static_cast<size_t>(count));
        break;
      }
      case 5: {
        const int start = program.Number();
        const int count = program.Number();
        s = s.Mid(start, count);
        model = MidOf(model, start, count);
        break;
      }
      case 6: {
        const int start = program.Number();
        s = s.Mid(start);
        model = MidOf(model, start, length);
        break;
      }
      case 7: {
        const int count = program.Number();
        s = s.Left(count);
        model = MidOf(model, 0, count);
        break;
      }
      case 8: {
        const wchar_t ch = static_cast<wchar_t>(program.Byte());
        const int start = program.Number();
        const int expected =
            start < 0 || start >= length ? -1 : FindOf(model.find(ch, static_cast<size_t>(start)));
        QEL_FUZZ_CHECK(s.Find(ch, start) == expected);
        break;
      }
      case 9: {
        const std::wstring text = program.Text();
        const int start = program.Number();
        const int expected = start < 0 || start > length
                                 ? -1
                                 : FindOf(model.find(text, static_cast<size_t>(start)));
        QEL_FUZZ_CHECK(s.Find(text.c_str(), start) == expected);
        break;
      }
      case 10:
        s = strings[j];
        model = models[j];
        break;
      case 11: {  // assignment from the string's own text
        const int start = length == 0 ? 0 : (program.Number() & 0x7FFF) % (length + 1);
        s = s.GetString() + start;
        model = model.c_str() + start;
        break;
      }
      case 12: {
        const int number = program.Number() * (program.Byte() + 1);
        s.Format(L"%ls|%d|%ls", s.GetString(), number, strings[j].GetString());
        model = model.c_str() + (L"|" + std::to_wstring(number) + L"|") + models[j].c_str();
        break;
      }
      case 13: {
        const std::wstring text = program.Text();
        s = strings[j] + text.c_str();
        model = models[j] + text;
        s = text.c_str() + s;
        model = text + model;
        break;
      }
      case 14:
        s.Empty();
        model.clear();
        break;
      default:
        QEL_FUZZ_CHECK((s == strings[j]) == (model == models[j]));
        QEL_FUZZ_CHECK((s != strings[j]) == (model != models[j]));
        break;
    }
    CheckSame(strings[0], models[0]);
    CheckSame(strings[1], models[1]);
    if (models[0].size() > kMaxLength || models[1].size() > kMaxLength) break;
  }
  return 0;
}
