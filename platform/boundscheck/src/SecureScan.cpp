// sscanf_s and vsscanf_s: formatted scan in which every %s, %c and %[ takes a
// buffer and its size (read as unsigned int) and never writes past that size.
// The format is walked here; each numeric conversion is handed to the C
// library one at a time, with %n to learn how much input it used.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ZtBoundsCheck.h"

namespace {

// Equal to kEndOfInput, so a caller cannot tell a bad format from input that ended before the
// first conversion.
constexpr int kBadArguments = -1;
constexpr int kEndOfInput = -1;

enum class ELength { None, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, LongDouble };

// Holds the position in the input, the position in the format and the argument list for one scan.
// Each directive advances all three, so an object serves a single Run.
class CScanner {
 public:
  CScanner(const char *pInput, const char *pFormat, va_list *pArgs)
      : m_pStart(pInput), m_pIn(pInput), m_pFmt(pFormat), m_pArgs(pArgs) {}

  int Run() {
    while (*m_pFmt != '\0') {
      const unsigned char ch = static_cast<unsigned char>(*m_pFmt);
      if (isspace(ch)) {
        while (isspace(static_cast<unsigned char>(*m_pFmt))) {
          ++m_pFmt;
        }
        // White space in the format matches any amount in the input, including none, so it cannot
        // fail.
        SkipInputSpace();
        continue;
      }
      if (ch != '%') {
        // Ending and mismatching differ in the result: with nothing converted yet, input that runs
        // out gives -1, while a wrong character gives 0.
        if (*m_pIn == '\0') {
          return InputFailure();
        }
        if (*m_pIn != *m_pFmt) {
          return m_nAssigned;
        }
        ++m_pIn;
        ++m_pFmt;
        continue;
      }
      ++m_pFmt;
      const int nStep = Directive();
      if (nStep != kContinue) {
        return nStep;
      }
    }
    return m_nAssigned;
  }

 private:
  // Neither a field count nor -1 can equal this value, so Run can return any other step result as
  // the final answer.
  static constexpr int kContinue = INT_MIN;

  void SkipInputSpace() {
    while (isspace(static_cast<unsigned char>(*m_pIn))) {
      ++m_pIn;
    }
  }

  // End of input before a directive could complete: EOF when nothing has
  // been converted yet, else the fields assigned so far.
  int InputFailure() const { return m_nConverted == 0 ? kEndOfInput : m_nAssigned; }

  // One conversion directive, m_pFmt just past its '%'.
  int Directive() {
    if (*m_pFmt == '%') {
      ++m_pFmt;
      // Unlike an ordinary literal, "%%" lets white space come before the percent sign in the
      // input.
      SkipInputSpace();
      if (*m_pIn == '\0') {
        return InputFailure();
      }
      if (*m_pIn != '%') {
        return m_nAssigned;
      }
      ++m_pIn;
      return kContinue;
    }
    const bool bSuppress = *m_pFmt == '*';
    if (bSuppress) {
      ++m_pFmt;
    }
    size_t nWidth = 0;
    while (isdigit(static_cast<unsigned char>(*m_pFmt))) {
      // Digits stop counting once the limit is reached but are still consumed, so a very long
      // width cannot overflow. The clamp below brings the last step back into range. A width of 0
      // is treated as no width.
      if (nWidth < SECUREC_STRING_MAX_LEN) {
        nWidth = nWidth * 10 + static_cast<size_t>(*m_pFmt - '0');
      }
      ++m_pFmt;
    }
    if (nWidth > SECUREC_STRING_MAX_LEN) {
      nWidth = SECUREC_STRING_MAX_LEN;
    }
    // The modifier is kept twice: as text for the format that ScanNumber builds, and as ELength
    // for %n and for the refusal of wide text.
    const char *pLength = m_pFmt;
    const ELength eLength = ParseLength();
    const size_t nLengthChars = static_cast<size_t>(m_pFmt - pLength);
    const char chConv = *m_pFmt;
    if (chConv == '\0') {
      return kBadArguments;
    }
    ++m_pFmt;
    switch (chConv) {
      case 'n':
        return StoreCount(bSuppress, eLength);
      case 's':
      case 'c':
      case '[':
        if (eLength != ELength::None) {
          return kBadArguments;  // wide-character forms are not supported
        }
        return ScanText(chConv, bSuppress, nWidth);
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p':
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        return ScanNumber(chConv, bSuppress, nWidth, pLength, nLengthChars);
      default:
        return kBadArguments;
    }
  }

  ELength ParseLength() {
    switch (*m_pFmt) {
      case 'h':
        ++m_pFmt;
        if (*m_pFmt == 'h') {
          ++m_pFmt;
          return ELength::Char;
        }
        return ELength::Short;
      case 'l':
        ++m_pFmt;
        if (*m_pFmt == 'l') {
          ++m_pFmt;
          return ELength::LongLong;
        }
        return ELength::Long;
      case 'j':
        ++m_pFmt;
        return ELength::IntMax;
      case 'z':
        ++m_pFmt;
        return ELength::Size;
      case 't':
        ++m_pFmt;
        return ELength::PtrDiff;
      case 'L':
        ++m_pFmt;
        return ELength::LongDouble;
      default:
        return ELength::None;
    }
  }

  // %n uses no input and changes neither counter. The length modifier picks the type that is
  // written, so the argument must point to exactly that type. A suppressed %n takes no argument.
  int StoreCount(bool bSuppress, ELength eLength) {
    if (bSuppress) {
      return kContinue;
    }
    void *pDest = va_arg(*m_pArgs, void *);
    if (pDest == nullptr) {
      return kBadArguments;
    }
    const ptrdiff_t nUsed = m_pIn - m_pStart;
    switch (eLength) {
      case ELength::Char:
        *static_cast<signed char *>(pDest) = static_cast<signed char>(nUsed);
        break;
      case ELength::Short:
        *static_cast<short *>(pDest) = static_cast<short>(nUsed);
        break;
      case ELength::Long:
        *static_cast<long *>(pDest) = static_cast<long>(nUsed);
        break;
      case ELength::LongLong:
        *static_cast<long long *>(pDest) = static_cast<long long>(nUsed);
        break;
      case ELength::IntMax:
        *static_cast<intmax_t *>(pDest) = static_cast<intmax_t>(nUsed);
        break;
      case ELength::Size:
        *static_cast<size_t *>(pDest) = static_cast<size_t>(nUsed);
        break;
      case ELength::PtrDiff:
        *static_cast<ptrdiff_t *>(pDest) = nUsed;
        break;
      case ELength::None:
        *static_cast<int *>(pDest) = static_cast<int>(nUsed);
        break;
      case ELength::LongDouble:
        return kBadArguments;
    }
    return kContinue;
  }

  // Parses the scan set of %[ starting at m_pFmt (just past '['); fills
  // abInSet and leaves m_pFmt past the closing ']'. False when it is missing.
  bool ParseScanSet(bool abInSet[256]) {
    bool bNegate = false;
    if (*m_pFmt == '^') {
      bNegate = true;
      ++m_pFmt;
    }
    bool abMember[256] = {};
    const char *p = m_pFmt;
    // A ']' in first place, also after '^', is a member and does not close the set.
    if (*p == ']') {
      abMember[static_cast<unsigned char>(']')] = true;
      ++p;
    }
    while (*p != '\0' && *p != ']') {
      const unsigned char chLow = static_cast<unsigned char>(*p);
      // A '-' forms a range only between two characters in rising order: "a-f" adds six members.
      // In "z-a" or before the closing ']' it is an ordinary member.
      if (p[1] == '-' && p[2] != '\0' && p[2] != ']' && static_cast<unsigned char>(p[2]) >= chLow) {
        // The counter is wider than a char, so a range that ends at 255 still terminates.
        for (unsigned int c = chLow; c <= static_cast<unsigned char>(p[2]); ++c) {
          abMember[c] = true;
        }
        p += 3;
      } else {
        abMember[chLow] = true;
        ++p;
      }
    }
    if (*p != ']') {
      return false;
    }
    m_pFmt = p + 1;
    for (int c = 0; c < 256; ++c) {
      abInSet[c] = abMember[c] != bNegate;
    }
    // The terminator is never a member; a negated set would otherwise include it.
    abInSet[0] = false;
    return true;
  }

  int ScanText(char chConv, bool bSuppress, size_t nWidth) {
    bool abInSet[256];
    if (chConv == '[' && !ParseScanSet(abInSet)) {
      return kBadArguments;
    }
    char *pDest = nullptr;
    size_t nSize = 0;
    if (!bSuppress) {
      pDest = va_arg(*m_pArgs, char *);
      // The size follows its buffer in the argument list and must be passed as unsigned int; a
      // size_t has another width on 64-bit platforms. A suppressed field takes neither argument.
      nSize = va_arg(*m_pArgs, unsigned int);
      if (pDest == nullptr) {
        return kBadArguments;
      }
    }
    size_t nLen = 0;
    bool bTerminate = true;
    if (chConv == 'c') {
      // %c takes exactly the width, one by default, without skipping white space or adding a
      // terminator. "%3c" on "ab" is an input failure, and strnlen keeps the check inside the
      // string.
      const size_t nWant = nWidth == 0 ? 1 : nWidth;
      nLen = strnlen(m_pIn, nWant);
      if (nLen < nWant) {
        return InputFailure();
      }
      bTerminate = false;
    } else {
      if (chConv == 's') {
        SkipInputSpace();
      }
      if (*m_pIn == '\0') {
        return InputFailure();
      }
      // The field is measured in full without regard to the buffer, so one that is too long is
      // refused below instead of cut.
      const size_t nLimit = nWidth == 0 ? SIZE_MAX : nWidth;
      while (nLen < nLimit && m_pIn[nLen] != '\0') {
        const unsigned char ch = static_cast<unsigned char>(m_pIn[nLen]);
        if (chConv == 's' ? isspace(ch) != 0 : !abInSet[ch]) {
          break;
        }
        ++nLen;
      }
      // Only a scan set gets here, when the first character is not a member; %s has already
      // skipped white space and seen that input remains.
      if (nLen == 0) {
        return m_nAssigned;
      }
    }
    if (!bSuppress) {
      // "%s" on "hello" needs 6 bytes. With size 5 the buffer becomes an empty string and the scan
      // ends with the count so far; with size 0 nothing is written.
      const size_t nNeeded = nLen + (bTerminate ? 1 : 0);
      if (nNeeded > nSize) {
        if (nSize > 0) {
          pDest[0] = '\0';
        }
        return m_nAssigned;
      }
      memcpy(pDest, m_pIn, nLen);
      if (bTerminate) {
        pDest[nLen] = '\0';
      }
      ++m_nAssigned;
    }
    m_pIn += nLen;
    ++m_nConverted;
    return kContinue;
  }

  int ScanNumber(char chConv, bool bSuppress, size_t nWidth, const char *pLength, size_t nLengthChars) {
    // Room is ample: percent sign, star, ten width digits, two modifier characters, the conversion
    // and "%n" with its terminator make 18 bytes. "%4hhx" becomes "%4hhx%n".
    char achFormat[48];
    int nPos = 0;
    achFormat[nPos++] = '%';
    if (bSuppress) {
      achFormat[nPos++] = '*';
    }
    if (nWidth > 0) {
      nPos += snprintf(achFormat + nPos, sizeof(achFormat) - static_cast<size_t>(nPos), "%zu", nWidth);
    }
    memcpy(achFormat + nPos, pLength, nLengthChars);
    nPos += static_cast<int>(nLengthChars);
    achFormat[nPos++] = chConv;
    memcpy(achFormat + nPos, "%n", 3);

    // The C library reaches the added %n only after the conversion succeeded, so a value still at
    // -1 means failure. This also works for suppressed fields, which its return value does not
    // count.
    int nUsed = -1;
    if (bSuppress) {
      sscanf(m_pIn, achFormat, &nUsed);
    } else {
      void *pDest = va_arg(*m_pArgs, void *);
      if (pDest == nullptr) {
        return kBadArguments;
      }
      sscanf(m_pIn, achFormat, pDest, &nUsed);
    }
    if (nUsed < 0) {
      // Numbers may follow white space, so it is skipped before deciding whether the input ran out
      // or held something else.
      SkipInputSpace();
      return *m_pIn == '\0' ? InputFailure() : m_nAssigned;
    }
    m_pIn += nUsed;
    ++m_nConverted;
    if (!bSuppress) {
      ++m_nAssigned;
    }
    return kContinue;
  }

  const char *const m_pStart;
  const char *m_pIn;
  const char *m_pFmt;
  // A pointer, so that every va_arg in any method advances the same list.
  va_list *m_pArgs;
  int m_nAssigned = 0;
  // Includes suppressed fields, which m_nAssigned does not. "%*d %d" on "5" converts one field and
  // assigns none, so running out of input gives 0 and not -1.
  int m_nConverted = 0;
};

}  // namespace

int vsscanf_s(const char *buffer, const char *format, va_list argList) {
  if (buffer == nullptr || format == nullptr) {
    return kBadArguments;
  }
  va_list args;
  // The copy leaves the caller's list unconsumed. It also gives a real va_list object to point at,
  // since a va_list parameter may have decayed to a pointer.
  va_copy(args, argList);
  const int nRet = CScanner(buffer, format, &args).Run();
  va_end(args);
  return nRet;
}

int sscanf_s(const char *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int nRet = vsscanf_s(buffer, format, args);
  va_end(args);
  return nRet;
}
