// Base types of the GenICam surface: the string class, the string vector and
// the exception kinds that node-map operations throw.
#ifndef ZT_GENICAM_H
#define ZT_GENICAM_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace GenICam_3_0 {

// A byte string. Unlike std::string it accepts a null pointer (as the empty
// string) wherever a C string is taken, and converts to const char*.
class gcstring {
 public:
  // The same value as std::string::npos, so the results and default arguments of the searches
  // below pass through without translation.
  static constexpr size_t _npos = static_cast<size_t>(-1);
  static constexpr size_t npos = _npos;

  gcstring() = default;
  // Building a std::string from null is undefined, hence the test here and in the other functions
  // taking C strings. The constructor is implicit, so literals can be passed where a gcstring is
  // expected.
  gcstring(const char *pText) : m_str(pText ? pText : "") {}
  // Copies exactly nCount bytes, zero bytes included, so pText must have that many. With a null
  // pText the count is ignored and the string is empty.
  gcstring(const char *pText, size_t nCount) : m_str(pText ? std::string(pText, nCount) : std::string()) {}
  gcstring(size_t nCount, char ch) : m_str(nCount, ch) {}
  gcstring(const std::string &str) : m_str(str) {}
  gcstring(std::string &&str) : m_str(std::move(str)) {}

  gcstring &operator=(const char *pText) {
    m_str = pText ? pText : "";
    return *this;
  }
  gcstring &operator+=(const gcstring &other) {
    m_str += other.m_str;
    return *this;
  }
  // Null appends nothing, whereas assigning null empties the string.
  gcstring &operator+=(const char *pText) {
    if (pText) m_str += pText;
    return *this;
  }
  gcstring &operator+=(char ch) {
    m_str += ch;
    return *this;
  }
  gcstring &append(const gcstring &other) {
    m_str += other.m_str;
    return *this;
  }
  gcstring &append(const char *pText, size_t nCount) {
    if (pText) m_str.append(pText, nCount);
    return *this;
  }
  // The new text is built before the old one is replaced, so pText may point into this very
  // string, as in s.assign(s.c_str() + 2, 3).
  gcstring &assign(const char *pText, size_t nCount) {
    m_str = pText ? std::string(pText, nCount) : std::string();
    return *this;
  }
  gcstring &assign(const gcstring &other) {
    m_str = other.m_str;
    return *this;
  }

  // The pointer is valid until the string is changed or destroyed. A reader that stops at the
  // first zero byte sees less than size() when the text contains one.
  const char *c_str() const { return m_str.c_str(); }
  const char *data() const { return m_str.data(); }
  size_t size() const { return m_str.size(); }
  size_t length() const { return m_str.size(); }
  size_t max_size() const { return m_str.max_size(); }
  size_t capacity() const { return m_str.capacity(); }
  bool empty() const { return m_str.empty(); }
  void clear() { m_str.clear(); }
  void resize(size_t nCount, char ch = '\0') { m_str.resize(nCount, ch); }
  void reserve(size_t nCount) { m_str.reserve(nCount); }

  // Unchecked: nIndex must not exceed size().
  char &operator[](size_t nIndex) { return m_str[nIndex]; }
  const char &operator[](size_t nIndex) const { return m_str[nIndex]; }
  // A bad index throws std::out_of_range, which is not the OutOfRangeException of this namespace
  // and is not caught as a GenericException.
  char &at(size_t nIndex) { return m_str.at(nIndex); }
  const char &at(size_t nIndex) const { return m_str.at(nIndex); }

  size_t find(char ch, size_t nOffset = 0) const { return m_str.find(ch, nOffset); }
  // Returns npos when nothing matches. An empty search text is found at nOffset itself as long as
  // that lies within the string.
  size_t find(const gcstring &str, size_t nOffset = 0) const { return m_str.find(str.m_str, nOffset); }
  size_t find_first_of(const gcstring &str, size_t nOffset = 0) const {
    return m_str.find_first_of(str.m_str, nOffset);
  }
  size_t find_first_not_of(const gcstring &str, size_t nOffset = 0) const {
    return m_str.find_first_not_of(str.m_str, nOffset);
  }
  // Searches backwards from nOffset; the default npos starts at the last character.
  size_t find_last_of(const gcstring &str, size_t nOffset = npos) const {
    return m_str.find_last_of(str.m_str, nOffset);
  }
  size_t rfind(char ch, size_t nOffset = npos) const { return m_str.rfind(ch, nOffset); }
  // nCount is cut to what is left: "abc" with offset 1 and count 10 gives "bc". An offset equal to
  // the size gives an empty string, a larger one throws std::out_of_range.
  gcstring substr(size_t nOffset = 0, size_t nCount = npos) const { return gcstring(m_str.substr(nOffset, nCount)); }
  int compare(const gcstring &other) const { return m_str.compare(other.m_str); }

  // The pointer belongs to this object. Keeping it from a temporary, as in const char *p = a + b,
  // leaves it dangling after the statement.
  operator const char *() const { return m_str.c_str(); }
  const std::string &str() const { return m_str; }

  // Compares all bytes, including any after a zero byte, which a comparison of the C strings would
  // miss.
  friend bool operator==(const gcstring &a, const gcstring &b) { return a.m_str == b.m_str; }
  friend bool operator!=(const gcstring &a, const gcstring &b) { return a.m_str != b.m_str; }
  friend bool operator<(const gcstring &a, const gcstring &b) { return a.m_str < b.m_str; }
  friend bool operator>(const gcstring &a, const gcstring &b) { return a.m_str > b.m_str; }
  // Null equals the empty string. The overload is also needed for overload resolution: without it,
  // s == "x" could convert either side, to compare pointers or gcstrings, and would be ambiguous.
  friend bool operator==(const gcstring &a, const char *b) { return a.m_str == (b ? b : ""); }
  friend bool operator!=(const gcstring &a, const char *b) { return !(a == b); }
  friend bool operator==(const char *a, const gcstring &b) { return b == a; }
  friend bool operator!=(const char *a, const gcstring &b) { return !(b == a); }
  friend gcstring operator+(const gcstring &a, const gcstring &b) { return gcstring(a.m_str + b.m_str); }
  // Null adds nothing.
  friend gcstring operator+(const gcstring &a, const char *b) { return gcstring(a.m_str + (b ? b : "")); }
  friend gcstring operator+(const char *a, const gcstring &b) { return gcstring((a ? a : "") + b.m_str); }

 private:
  std::string m_str;
};

// A type of its own, so a plain std::vector<gcstring> cannot be passed where a gcstring_vector
// reference is expected. The base has no virtual destructor, so do not delete one through a
// std::vector pointer.
class gcstring_vector : public std::vector<gcstring> {
 public:
  using std::vector<gcstring>::vector;
};

// Root of every exception a node map throws. what() gives the description
// followed by the kind, for example "Node 'Width' is not writable : AccessException".
class GenericException : public std::exception {
 public:
  GenericException(const char *pDescription, const char *pSourceFileName = nullptr, unsigned int nSourceLine = 0);
  // The kind has no default value, which keeps calls with up to three arguments unambiguous.
  GenericException(const char *pDescription, const char *pSourceFileName, unsigned int nSourceLine,
                   const char *pExceptionType);
  ~GenericException() noexcept override;

  // This and the other text getters return pointers into the exception object; copy the text if it
  // must outlive the handler.
  virtual const char *GetDescription() const noexcept;
  virtual const char *GetSourceFileName() const noexcept;
  virtual unsigned int GetSourceLine() const noexcept;
  const char *GetExceptionType() const noexcept;
  const char *what() const noexcept override;

 private:
  // Owned copies, so callers may pass the c_str() of a string that is destroyed while the
  // exception travels.
  std::string m_strDescription;
  std::string m_strSourceFile;
  unsigned int m_nSourceLine;
  std::string m_strType;
  // Joined in the constructor, so that what() has nothing to allocate and can be noexcept.
  std::string m_strWhat;
};

// The kind text comes from the class name through #Name, so the two cannot differ unless a caller
// passes its own. The body has no closing semicolon; each use supplies it.
#define ZT_GENICAM_DECLARE_EXCEPTION(Name)                                                                            \
  class Name : public GenericException {                                                                              \
   public:                                                                                                            \
    explicit Name(const char *pDescription, const char *pSourceFileName = nullptr, unsigned int nSourceLine = 0)      \
        : GenericException(pDescription, pSourceFileName, nSourceLine, #Name) {}                                      \
    Name(const char *pDescription, const char *pSourceFileName, unsigned int nSourceLine, const char *pExceptionType) \
        : GenericException(pDescription, pSourceFileName, nSourceLine, pExceptionType) {}                             \
  }

// Unrelated to std::bad_alloc: a handler for one does not catch the other.
ZT_GENICAM_DECLARE_EXCEPTION(BadAllocException);
ZT_GENICAM_DECLARE_EXCEPTION(InvalidArgumentException);
ZT_GENICAM_DECLARE_EXCEPTION(OutOfRangeException);
ZT_GENICAM_DECLARE_EXCEPTION(PropertyException);
ZT_GENICAM_DECLARE_EXCEPTION(RuntimeException);
ZT_GENICAM_DECLARE_EXCEPTION(LogicalErrorException);
ZT_GENICAM_DECLARE_EXCEPTION(AccessException);
ZT_GENICAM_DECLARE_EXCEPTION(TimeoutException);
ZT_GENICAM_DECLARE_EXCEPTION(DynamicCastException);

#undef ZT_GENICAM_DECLARE_EXCEPTION

// The Camera Link protocol folder: the one stored by SetGenICamCLProtocolFolder
// when not empty, else the environment variable ZTCAM_GENICAM_CLPROTOCOL with
// one trailing slash or backslash removed. Neither set: RuntimeException.
void SetGenICamCLProtocolFolder(const gcstring &Path);
// Throws when no folder is set, so callers need a handler even though this looks like a plain
// getter.
gcstring GetGenICamCLProtocolFolder();

}  // namespace GenICam_3_0

namespace GenICam = GenICam_3_0;

#endif
