// GenApi-shaped surface of our GenICam node-map engine: enumerations, the
// node and value interfaces, the port interface, the node map and the
// reference object through which owners load a description and reach it.
//
// Every node of a map shares the map's recursive lock: one call on a node
// runs whole under it, so several threads may use one map at once.
#ifndef ZT_GENAPI_H
#define ZT_GENAPI_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ZtGenICam.h"

namespace GenApi_3_0 {

using GenICam_3_0::gcstring;
using GenICam_3_0::gcstring_vector;

// Declares a node as several small abstract interfaces over one virtual IBase, so that a single
// object can be an INode, a typed value and a port at once. A description goes through
// CNodeMapFactory or a load call of CNodeMapRef and becomes an INodeMap. Once an IPort is
// connected, a caller looks up an INode by name, turns it into a typed view with CPointer, asks
// IsReadable or IsWritable, and then gets or sets the value. CPointer does not own its node, so
// the map has to outlive the views. Work that spans several calls should hold the map's GetLock
// throughout.
enum EAccessMode { NI = 0, NA = 1, WO = 2, RO = 3, RW = 4, _UndefinedAccesMode = 5, _CycleDetectAccesMode = 6 };
// The numbers rise from Beginner to Invisible and the undefined value lies above them, so a plain
// comparison orders two visibilities.
enum EVisibility { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, _UndefinedVisibility = 99 };
enum ECachingMode { NoCache = 0, WriteThrough = 1, WriteAround = 2, _UndefinedCachingMode = 3 };
enum ERepresentation {
  Linear = 0,
  Logarithmic = 1,
  Boolean = 2,
  PureNumber = 3,
  HexNumber = 4,
  IPV4Address = 5,
  MACAddress = 6,
  _UndefinedRepresentation = 7
};
enum EEndianess { BigEndian = 0, LittleEndian = 1, _UndefinedEndian = 2 };
enum ESign { Signed = 0, Unsigned = 1, _UndefinedSign = 2 };
enum EIncMode { noIncrement = 0, fixedIncrement = 1, listIncrement = 2 };
enum EDisplayNotation { fnAutomatic = 0, fnFixed = 1, fnScientific = 2, _UndefinedEDisplayNotation = 3 };
enum ENameSpace { Custom = 0, Standard = 1, _UndefinedNameSpace = 2 };
enum EInterfaceType {
  intfIValue = 0,
  intfIBase = 1,
  intfIInteger = 2,
  intfIBoolean = 3,
  intfICommand = 4,
  intfIFloat = 5,
  intfIString = 6,
  intfIRegister = 7,
  intfICategory = 8,
  intfIEnumeration = 9,
  intfIEnumEntry = 10,
  intfIPort = 11
};
enum ELinkType {
  ctParentNodes = 0,
  ctReadingChildren = 1,
  ctWritingChildren = 2,
  ctInvalidatingChildren = 3,
  ctDependingNodes = 4,
  ctTerminalNodes = 5,
  ctValueChangingChildren = 6
};
enum EContentType { ContentType_Auto = 0, ContentType_Xml = 1, ContentType_ZippedXml = 2 };
enum ECacheUsage_t {
  CacheUsage_Automatic = 0,
  CacheUsage_ForceWrite = 1,
  CacheUsage_ForceRead = 2,
  CacheUsage_Ignore = 3
};

struct INode;
struct IValue;
struct IEnumEntry;
struct INodeMap;

// These lists hold plain pointers: clearing or destroying a list leaves the nodes themselves
// alone.
typedef std::vector<INode *> NodeList_t;
typedef std::vector<IValue *> FeatureList_t;
typedef gcstring_vector StringList_t;
typedef std::vector<IEnumEntry *> EnumEntryList_t;

// The lock of one node map (recursive).
class CLock {
 public:
  // A thread that already holds the lock gets it again at once, and must call Unlock as often as
  // it called Lock before another thread can enter.
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  // Does not wait. True adds one level that needs its own Unlock, even when this thread held the
  // lock before; false leaves nothing to undo.
  bool TryLock() { return m_mutex.try_lock(); }
  // Standard lockable names, so that std::lock_guard<CLock> works.
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  // Recursive because a caller may hold the lock through GetLock and then call a node, which locks
  // again on the same thread. With a plain std::mutex that second lock would be undefined
  // behaviour.
  std::recursive_mutex m_mutex;
};

// Holds the lock for one scope. The destructor also runs when an exception leaves the scope, which
// matters here because ports report failures by throwing.
class AutoLock {
 public:
  explicit AutoLock(CLock &lock) : m_lock(lock) { m_lock.Lock(); }
  ~AutoLock() { m_lock.Unlock(); }
  // A copy would unlock a second time for a single Lock, so copying is ruled out.
  AutoLock(const AutoLock &) = delete;
  AutoLock &operator=(const AutoLock &) = delete;

 private:
  // A reference, so the CLock must still exist when the guard's destructor runs.
  CLock &m_lock;
};

// Common root for the casts in CPointer. The interfaces inherit it virtually, so an object that
// implements several of them has one IBase and converts to it without ambiguity. The way down from
// a virtual base needs dynamic_cast, as static_cast is not allowed there.
struct IBase {
  virtual EAccessMode GetAccessMode() const = 0;
  virtual ~IBase() = default;
};

// A register port. Read and Write report failures by throwing; whatever a
// port throws (a GenICam exception or a plain error code) reaches the caller
// of the feature access unchanged.
struct IPort : virtual public IBase {
  // There is no result value, so an implementation that cannot complete the transfer has to throw;
  // a normal return tells the caller that the buffer is filled.
  virtual void Read(void *pBuffer, int64_t Address, int64_t Length) = 0;
  virtual void Write(const void *pBuffer, int64_t Address, int64_t Length) = 0;
};

// Carries what describes a node, but no value access. A caller crosses to the value side with a
// CPointer and comes back with IValue::GetNode.
struct INode : virtual public IBase {
  virtual gcstring GetName(bool FullQualified = false) const = 0;
  virtual ENameSpace GetNameSpace() const = 0;
  virtual EVisibility GetVisibility() const = 0;
  virtual void InvalidateNode() = 0;
  virtual bool IsCachable() const = 0;
  virtual ECachingMode GetCachingMode() const = 0;
  virtual int64_t GetPollingTime() const = 0;
  virtual gcstring GetToolTip() const = 0;
  virtual gcstring GetDescription() const = 0;
  virtual gcstring GetDisplayName() const = 0;
  virtual gcstring GetDeviceName() const = 0;
  virtual void GetChildren(NodeList_t &Children, ELinkType LinkType = ctReadingChildren) const = 0;
  virtual void GetParents(NodeList_t &Parents) const = 0;
  virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
  virtual bool GetProperty(const gcstring &PropertyName, gcstring &ValueStr, gcstring &AttributeStr) = 0;
  virtual void GetPropertyNames(gcstring_vector &PropertyNames) const = 0;
  virtual INodeMap *GetNodeMap() const = 0;
  virtual bool IsFeature() const = 0;
  virtual bool IsDeprecated() const = 0;
  virtual bool IsStreamable() const = 0;
  virtual gcstring GetEventID() const = 0;
  virtual INode *GetAlias() const = 0;
  virtual INode *GetCastAlias() const = 0;
  virtual gcstring GetDocuURL() const = 0;
  virtual EAccessMode GetImposedAccessMode() const = 0;
  virtual EVisibility GetImposedVisibility() const = 0;
  virtual void ImposeAccessMode(EAccessMode ImposedAccessMode) = 0;
  virtual void ImposeVisibility(EVisibility ImposedVisibility) = 0;
};

struct IValue : virtual public IBase {
  virtual INode *GetNode() = 0;
  virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
  // Writing verifies by default while ToString does not. Default arguments of virtual functions
  // come from the static type of the call, so an override that declares other defaults would
  // behave differently depending on the pointer type used.
  virtual void FromString(const gcstring &ValueStr, bool Verify = true) = 0;
  virtual bool IsValueCacheValid() const = 0;
};

struct ICategory : virtual public IValue {
  virtual void GetFeatures(FeatureList_t &Features) const = 0;
};

struct IInteger : virtual public IValue {
  virtual void SetValue(int64_t Value, bool Verify = true) = 0;
  virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual int64_t GetMin() = 0;
  virtual int64_t GetMax() = 0;
  virtual EIncMode GetIncMode() = 0;
  virtual int64_t GetInc() = 0;
  virtual ERepresentation GetRepresentation() = 0;
  virtual gcstring GetUnit() = 0;
  virtual void ImposeMin(int64_t Value) = 0;
  virtual void ImposeMax(int64_t Value) = 0;

  // Writes the value with verification on; it does not rebind anything. Through a CIntegerPtr p
  // this is written *p = 5.
  IInteger &operator=(int64_t Value) {
    SetValue(Value);
    return *this;
  }
  int64_t operator()() { return GetValue(); }
  // Lets a CIntegerPtr p be read as **p: the first star checks the pointer and gives the IInteger,
  // the second calls GetValue without verification and with the cache allowed.
  int64_t operator*() { return GetValue(); }
};

struct IFloat : virtual public IValue {
  virtual void SetValue(double Value, bool Verify = true) = 0;
  virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual double GetMin() = 0;
  virtual double GetMax() = 0;
  virtual bool HasInc() = 0;
  virtual EIncMode GetIncMode() = 0;
  virtual double GetInc() = 0;
  virtual ERepresentation GetRepresentation() = 0;
  // Const here but not in IInteger, so a class that implements both interfaces has two separate
  // functions to override.
  virtual gcstring GetUnit() const = 0;
  virtual EDisplayNotation GetDisplayNotation() const = 0;
  virtual int64_t GetDisplayPrecision() const = 0;
  virtual void ImposeMin(double Value) = 0;
  virtual void ImposeMax(double Value) = 0;

  // An integer argument converts first, so *p = 5 on a CFloatPtr writes 5.0.
  IFloat &operator=(double Value) {
    SetValue(Value);
    return *this;
  }
  double operator()() { return GetValue(); }
  double operator*() { return GetValue(); }
};

struct IBoolean : virtual public IValue {
  virtual void SetValue(bool Value, bool Verify = true) = 0;
  virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) const = 0;

  // Any pointer converts to bool, so assigning the literal "false" would write true. Text has to
  // go through FromString.
  IBoolean &operator=(bool Value) {
    SetValue(Value);
    return *this;
  }
  bool operator()() const { return GetValue(); }
  // On a CBooleanPtr p the value is **p, whereas if (p) tells just whether the pointer is set.
  bool operator*() const { return GetValue(); }
};

struct IString : virtual public IValue {
  virtual void SetValue(const gcstring &Value, bool Verify = true) = 0;
  virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual int64_t GetMaxLength() = 0;

  // A C string becomes a gcstring first, so a null char pointer writes the empty string.
  IString &operator=(const gcstring &Value) {
    SetValue(Value);
    return *this;
  }
  gcstring operator()() { return GetValue(); }
  gcstring operator*() { return GetValue(); }
};

struct ICommand : virtual public IValue {
  virtual void Execute(bool Verify = true) = 0;
  virtual bool IsDone(bool Verify = true) = 0;

  // Starts the command with verification on. Execute returns no state, so completion is asked for
  // separately with IsDone.
  void operator()() { Execute(); }
};

struct IEnumEntry : virtual public IValue {
  virtual int64_t GetValue() = 0;
  virtual gcstring GetSymbolic() const = 0;
  virtual double GetNumericValue() = 0;
  virtual bool IsSelfClearing() = 0;
};

struct IEnumeration : virtual public IValue {
  virtual void GetSymbolics(StringList_t &Symbolics) = 0;
  virtual void GetEntries(NodeList_t &Entries) = 0;
  virtual void SetIntValue(int64_t Value, bool Verify = true) = 0;
  virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual IEnumEntry *GetEntryByName(const gcstring &Symbolic) = 0;
  virtual IEnumEntry *GetEntry(const int64_t IntValue) = 0;
  virtual IEnumEntry *GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) = 0;

  IEnumeration &operator=(const gcstring &Symbolic) {
    FromString(Symbolic);
    return *this;
  }
  // A null pSymbolic reaches FromString as an empty gcstring, not as a null pointer.
  IEnumeration &operator=(const char *pSymbolic) {
    FromString(pSymbolic);
    return *this;
  }
  // Gives the entry object, not its number; GetIntValue reads the integer directly.
  IEnumEntry *operator*() { return GetCurrentEntry(); }
};

struct IRegister : virtual public IValue {
  // The raw pointer carries no size, so Length must not exceed the bytes behind pBuffer. GetLength
  // gives the register's size for allocating it.
  virtual void Set(const uint8_t *pBuffer, int64_t Length, bool Verify = true) = 0;
  virtual void Get(uint8_t *pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) = 0;
  virtual int64_t GetLength() = 0;
  virtual int64_t GetAddress() = 0;
};

struct INodeMap {
  virtual void GetNodes(NodeList_t &Nodes) const = 0;
  virtual INode *GetNode(const gcstring &Name) const = 0;
  virtual void InvalidateNodes() const = 0;
  virtual bool Connect(IPort *pPort, const gcstring &PortName) const = 0;
  virtual bool Connect(IPort *pPort) const = 0;
  virtual gcstring GetDeviceName() = 0;
  virtual void Poll(int64_t ElapsedTime) = 0;
  // Hold this with an AutoLock to make several calls one step, such as reading a value, changing
  // it and writing it back. Without it another thread can get in between two calls.
  virtual CLock &GetLock() const = 0;
  virtual uint64_t GetNumNodes() const = 0;
  virtual void Destroy() = 0;

 protected:
  // Protected, so deleting through an INodeMap pointer does not compile and owners have to go
  // through Destroy.
  virtual ~INodeMap() = default;
};

// Smart-pointer-like view of a node under one interface; dereferencing an
// empty one throws LogicalErrorException "NULL pointer dereferenced".
template <class T>
class CPointer {
 public:
  CPointer() = default;
  // Taken as it is, without a cast. Ownership stays where it was.
  CPointer(T *p) : m_p(p) {}
  // Asks the object at run time whether it implements T. If not, the pointer is simply empty: a
  // CFloatPtr built from a node without IFloat throws nothing until it is dereferenced, so test
  // IsValid first.
  CPointer(IBase *p) : m_p(p ? dynamic_cast<T *>(p) : nullptr) {}
  template <class U>
  CPointer(const CPointer<U> &other) : m_p(other.IsValid() ? dynamic_cast<T *>(other.operator->()) : nullptr) {}

  // A failed cast empties the pointer instead of keeping the old node. Note that p = 0 also lands
  // here, since a literal 0 is a null pointer, and clears p; writing the number 0 to the feature
  // needs *p = 0.
  CPointer &operator=(IBase *p) {
    m_p = p ? dynamic_cast<T *>(p) : nullptr;
    return *this;
  }
  T *operator->() const {
    Check();
    return m_p;
  }
  T &operator*() const {
    Check();
    return *m_p;
  }
  // Unchecked, unlike the two operators above: an empty pointer converts to null. This is what
  // lets a CPointer be passed straight to IsReadable and its siblings, which answer false for
  // null.
  operator T *() const { return m_p; }
  bool IsValid() const { return m_p != nullptr; }
  explicit operator bool() const { return m_p != nullptr; }
  // Forgets the node without deleting it.
  void Release() { m_p = nullptr; }

 private:
  void Check() const {
    if (!m_p) throw GenICam_3_0::LogicalErrorException("NULL pointer dereferenced");
  }
  // Not counted: holding a CPointer does not keep the node or its map alive.
  T *m_p = nullptr;
};

typedef CPointer<INode> CNodePtr;
typedef CPointer<IValue> CValuePtr;
typedef CPointer<IInteger> CIntegerPtr;
typedef CPointer<IFloat> CFloatPtr;
typedef CPointer<IBoolean> CBooleanPtr;
typedef CPointer<IString> CStringPtr;
typedef CPointer<ICommand> CCommandPtr;
typedef CPointer<IEnumeration> CEnumerationPtr;
typedef CPointer<IEnumEntry> CEnumEntryPtr;
typedef CPointer<IRegister> CRegisterPtr;
typedef CPointer<ICategory> CCategoryPtr;
typedef CPointer<IPort> CPortPtr;

// The undefined and cycle values match neither this test nor IsWritable.
inline bool IsReadable(EAccessMode m) { return m == RO || m == RW; }
inline bool IsWritable(EAccessMode m) { return m == WO || m == RW; }
// Tests for NI alone, so NA still counts as implemented, and so do the undefined values.
inline bool IsImplemented(EAccessMode m) { return m != NI; }
inline bool IsAvailable(EAccessMode m) { return m != NI && m != NA; }
// Null gives false, so a failed lookup and an unreadable node look the same here. The mode is
// asked for anew on each call.
inline bool IsReadable(const IBase *p) { return p && IsReadable(p->GetAccessMode()); }
inline bool IsWritable(const IBase *p) { return p && IsWritable(p->GetAccessMode()); }
inline bool IsImplemented(const IBase *p) { return p && IsImplemented(p->GetAccessMode()); }
inline bool IsAvailable(const IBase *p) { return p && IsAvailable(p->GetAccessMode()); }

// Combination of two access modes: the more restrictive one wins.
EAccessMode Combine(EAccessMode eFirst, EAccessMode eSecond);

// Parses a description and builds node maps from it. The description is read
// once, in the constructor; CreateNodeMap may be called more than once.
class CNodeMapFactory {
 public:
  CNodeMapFactory();
  CNodeMapFactory(EContentType ContentType, const void *pData, size_t Size,
                  ECacheUsage_t CacheUsage = CacheUsage_Automatic, bool SuppressStrings = false);
  CNodeMapFactory(EContentType ContentType, const gcstring &XmlData, ECacheUsage_t CacheUsage = CacheUsage_Automatic,
                  bool SuppressStrings = false);
  ~CNodeMapFactory();
  // Declaring the copy operations also suppresses the implicit moves, so a factory has to be
  // passed by reference.
  CNodeMapFactory(const CNodeMapFactory &) = delete;
  CNodeMapFactory &operator=(const CNodeMapFactory &) = delete;

  bool IsEmpty() const;
  // The caller owns the result and releases it with INodeMap::Destroy (or
  // hands it to CNodeMapRef::_Attach).
  INodeMap *CreateNodeMap(const gcstring &DeviceName = "Device");

 private:
  // Incomplete for users of this header. unique_ptr needs the full type to delete it, which is why
  // the destructor is declared above and defined where Impl is known.
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// Holds one node map. Copies share it; the last copy destroys it.
class CNodeMapRef {
 public:
  explicit CNodeMapRef(const gcstring &DeviceName = "Device");
  CNodeMapRef(const CNodeMapRef &other);
  CNodeMapRef &operator=(const CNodeMapRef &other);
  // Virtual, so a class derived from this one can be deleted through a CNodeMapRef pointer.
  virtual ~CNodeMapRef();

  void _LoadXMLFromString(const gcstring &XMLData);
  void _LoadXMLFromStringNoStrings(const gcstring &XMLData);
  void _LoadXMLFromZIPData(const void *zipData, size_t zipSize);
  void _LoadXMLFromZIPDataNoStrings(const void *zipData, size_t zipSize);
  // Takes ownership of a node map made by CNodeMapFactory.
  void _Attach(INodeMap *pNodeMap);
  void _Destroy();
  bool _IsValid() const;

  INodeMap *_GetPtr() const;
  gcstring _GetDeviceName() const;
  void _GetNodes(NodeList_t &Nodes) const;
  INode *_GetNode(const gcstring &Name) const;
  void _InvalidateNodes() const;
  // Const although it acts on the map: the reference object itself does not change, and constness
  // does not extend to the map it holds.
  bool _Connect(IPort *pPort, const gcstring &PortName) const;
  bool _Connect(IPort *pPort) const;
  void _Poll(int64_t ElapsedTime);
  CLock &_GetLock() const;

 private:
  INodeMap &Map() const;
  struct Holder;
  gcstring m_strDeviceName;
  // Shared between copies, while each object has its own name string. shared_ptr stores its
  // deleter when it is created, so Holder may stay incomplete here.
  std::shared_ptr<Holder> m_pHolder;
};

}  // namespace GenApi_3_0

namespace GenApi = GenApi_3_0;

#endif
