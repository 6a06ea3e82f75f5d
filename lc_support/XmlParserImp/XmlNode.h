// Node classes of the light-controller register node map: objects over the
// elements of a loaded register description that read and write values
// through an IPort. Values are never kept: every read asks the port or the
// document again.
#pragma once

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "XmlParserImp/NodeMapTypes.h"
#include "ZtFormula.h"
#include "ZtGenTLImp/IPort.h"

using tinyxml2::XMLElement;

// What the nodes of one map share: the port, the root for look-ups, the first
// port error of the running call, and the guard that keeps construction from
// following cycles or growing without bound.
class CNodeContext {
 public:
  // References are followed at most this deep.
  static constexpr size_t kMaxDepth = 64;
  // One top-level construction creates at most this many nodes.
  static constexpr size_t kMaxNodes = 10000;

  explicit CNodeContext(IPort *pPort) : m_pPort(pPort) {}

  IPort *Port() const { return m_pPort; }
  const XMLElement *Root() const { return m_pRoot; }
  // Sets the root and indexes the names below it as FindNode finds them, so
  // that look-ups from the root need no walk through the document.
  void SetRoot(const XMLElement *pRoot);
  // FindNode from the root.
  const XMLElement *Find(const char *pName) const;

  // Port access that notes the first failure of the running call.
  int Read(uint64_t nAddress, void *pBuffer, uint64_t nLength);
  int Write(uint64_t nAddress, const void *pBuffer, uint64_t nLength);
  void BeginCall() { m_nFirstError = 0; }
  // Notes a failure of the running call that no port access reported.
  void NoteError(int nRet) {
    if (m_nFirstError == 0) m_nFirstError = nRet;
  }
  int FirstError() const { return m_nFirstError; }
  // Number of failed reads so far (a node compares it before and after).
  uint64_t ReadFailures() const { return m_nReadFailures; }
  int LastReadError() const { return m_nLastReadError; }

  // Construction guard: starts a top-level construction.
  void BeginBuild();
  // Enters the construction of a node over the element; false (and the build
  // marked failed) for a cycle, too deep a nesting or too many nodes.
  bool Enter(const XMLElement *pElement);
  void Leave();
  void MarkBuildFailed() { m_bBuildFailed = true; }
  bool BuildFailed() const { return m_bBuildFailed; }

 private:
  void IndexChildren(const XMLElement *pElement);

  IPort *m_pPort;
  const XMLElement *m_pRoot = nullptr;
  std::unordered_map<std::string, const XMLElement *> m_mapNames;
  int m_nFirstError = 0;
  int m_nLastReadError = 0;
  uint64_t m_nReadFailures = 0;
  std::vector<const XMLElement *> m_vecPath;
  size_t m_nBuilt = 0;
  bool m_bBuildFailed = false;
};

// Enters a construction on creation and leaves it on destruction.
class CBuildScope {
 public:
  CBuildScope(CNodeContext *pContext, const XMLElement *pElement)
      : m_pContext(pContext), m_bEntered(pContext->Enter(pElement)) {}
  ~CBuildScope() {
    if (m_bEntered) m_pContext->Leave();
  }
  CBuildScope(const CBuildScope &) = delete;
  CBuildScope &operator=(const CBuildScope &) = delete;
  bool Entered() const { return m_bEntered; }

 private:
  CNodeContext *m_pContext;
  bool m_bEntered;
};

class IValue;

// The search by name: children in document order, Group and Category searched
// recursively, a StructReg answering for one of its entries.
const XMLElement *FindNode(const XMLElement *pElement, const char *pName);
// Resolves a reference element (its text names a node, found from the root)
// into a new value node; none when nothing creatable is found.
std::unique_ptr<IValue> ResolveReference(CNodeContext *pContext, const XMLElement *pReference);

// Integer texts as the map reads them (decimal or "0x" hexadecimal; 0 when
// absent or unreadable).
int64_t ReadInt64Text(const XMLElement *pElement);
int32_t ReadInt32Text(const XMLElement *pElement);
// Text of the named child element, empty when there is none.
std::string ChildText(const XMLElement *pElement, const char *pChild);

class INode {
 public:
  virtual ~INode() = default;
  // The element's "Name" attribute, empty when absent.
  virtual const char *GetName() const;
  virtual int GetInterfaceType() const { return 0; }

  const XMLElement *Element() const { return m_pElement; }

 protected:
  INode(const XMLElement *pElement, CNodeContext *pContext) : m_pElement(pElement), m_pContext(pContext) {}
  INode(const INode &) = delete;
  INode &operator=(const INode &) = delete;

  const XMLElement *m_pElement;
  CNodeContext *m_pContext;
};

class IValue {
 public:
  virtual int64_t GetValue() { return 0; }
  virtual int SetValue(int64_t) { return NODEMAP_ERR_NO_VALUE; }
  virtual uint64_t GetAddress() { return 0; }
  virtual int GetRegisterInfo(REGISTER_INFO *) { return NODEMAP_ERR_NO_VALUE; }
  virtual ~IValue() = default;
};

class CRegister : public INode, public IValue {
 public:
  CRegister(const XMLElement *pElement, CNodeContext *pContext);

  int GetInterfaceType() const override { return 8; }
  uint64_t GetAddress() override;
  int GetRegisterInfo(REGISTER_INFO *pInfo) override;
  // The register's bytes as an unsigned number (0 when the read fails).
  int64_t GetValue() override;
  int SetValue(int64_t nValue) override;

  uint64_t GetLength();
  bool IsBigEndian() const { return m_nBigEndian != 0; }
  // Reads the register: 0 with the value, or the port's code (value 0).
  int ReadRaw(uint64_t *pnValue);

 protected:
  bool IsWritable() const { return (m_nAccessMode & 2) != 0; }
  // Address and length as they are now (pAddress and pLength read again):
  // 0, or the code of a failed read among them.
  int Resolve(uint64_t *pnAddress, uint64_t *pnLength);
  // The register's bytes at a resolved address and length (4 or 8; any other
  // length reads 0 and refuses a write with -80009).
  int ReadWord(uint64_t nAddress, uint64_t nLength, uint64_t *pnValue);
  int WriteWord(uint64_t nAddress, uint64_t nLength, uint64_t nValue);

  std::vector<std::unique_ptr<IValue>> m_vecAddressNodes;
  int64_t m_nAddress = 0;
  int64_t m_nLength = 0;
  std::unique_ptr<IValue> m_pLength;
  uint32_t m_nSign = 0;
  uint32_t m_nBigEndian = 1;
  uint32_t m_nAccessMode = 0;
};

class CMaskedIntReg : public CRegister {
 public:
  CMaskedIntReg(const XMLElement *pElement, CNodeContext *pContext);

  int GetInterfaceType() const override { return 13; }
  int64_t GetValue() override;
  int SetValue(int64_t nValue) override;
  uint32_t GetLsb() const { return m_nLsb; }
  uint32_t GetMsb() const { return m_nMsb; }

 protected:
  // For CStructReg: builds the register part only; the field follows.
  CMaskedIntReg(const XMLElement *pElement, CNodeContext *pContext, bool bApplyField);
  // Takes LSB and MSB (or Bit for both) from the element as given.
  void TakeField(const XMLElement *pSource);
  // Converts the positions for big-endian registers and derives the masks; a
  // field that does not fit the register (reversed, outside it, zero length)
  // fails the construction. A 64-bit field is the whole register. A
  // little-endian field sized by pLength is checked at each access instead.
  void FinishField();
  // Resolves address and length for one access: -80025 when the length is 0,
  // above 8 bytes or too short for the field.
  int ResolveField(uint64_t *pnAddress, uint64_t *pnLength);

  int32_t m_nRawLsb = 0;
  int32_t m_nRawMsb = 0;
  uint32_t m_nLsb = 0;
  uint32_t m_nMsb = 0;
  uint64_t m_nMask = 0;
  uint64_t m_nSignMask = 0;
  uint64_t m_nExtendMask = 0;
};

class CStructReg : public CMaskedIntReg {
 public:
  CStructReg(const XMLElement *pElement, const char *pEntryName, CNodeContext *pContext);
  // The entry's raw Bit number, 0 when it has none.
  virtual uint32_t GetBit() const { return m_nBit; }

 private:
  uint32_t m_nBit = 0;
};

class CInteger : public IValue, public INode {
 public:
  CInteger(const XMLElement *pElement, CNodeContext *pContext);

  int64_t GetValue() override;
  int SetValue(int64_t nValue) override;
  uint64_t GetAddress() override;
  int GetRegisterInfo(REGISTER_INFO *pInfo) override;
  int GetInterfaceType() const override { return 3; }
  // False when a read can only give the in-band -80003.
  virtual bool HasValueSource() const;
  IValue *ValueNode() const { return m_pValue.get(); }

 protected:
  XMLElement *m_pValueElement = nullptr;
  std::unique_ptr<IValue> m_pValue;
  std::unique_ptr<IValue> m_pIndex;
  std::vector<std::pair<int, std::unique_ptr<IValue>>> m_vecValueIndexed;
  std::unique_ptr<IValue> m_pValueDefault;
  std::vector<std::pair<int, int32_t>> m_vecIndexed;
  int32_t m_nValueDefault = 0;
};

// Constants and variables of a formula node, entered into the evaluator.
class CFormulaTable {
 public:
  void Load(const XMLElement *pElement, CNodeContext *pContext);
  // Evaluates the formula in integer mode with the table's names, plus one
  // extra name when given; false when the formula has no value.
  bool Evaluate(const ZtFormula::CFormula &formula, const char *pExtraName, int64_t nExtraValue, int64_t *pnResult);

 private:
  std::map<std::string, int64_t> m_mapConstants;
  std::map<std::string, std::unique_ptr<IValue>> m_mapVariables;
};

class CIntSwissKnife : public CInteger {
 public:
  CIntSwissKnife(const XMLElement *pElement, CNodeContext *pContext);
  int64_t GetValue() override;
  bool HasValueSource() const override { return true; }

 private:
  CFormulaTable m_table;
  ZtFormula::CFormula m_formula;
};

class CIntCovnerter : public CInteger {
 public:
  CIntCovnerter(const XMLElement *pElement, CNodeContext *pContext);
  int64_t GetValue() override;
  int SetValue(int64_t nValue) override;
  bool HasValueSource() const override { return true; }

 private:
  CFormulaTable m_table;
  ZtFormula::CFormula m_formulaTo;
  ZtFormula::CFormula m_formulaFrom;
};

class CEnumEntry : public INode {
 public:
  CEnumEntry(const XMLElement *pElement, CNodeContext *pContext);
  // The 32-bit Value text, sign-extended; -80001 when there is none.
  int GetEntryValue(int64_t *pnValue) const;
  const XMLElement *IsImplementedElement() const { return m_pIsImplemented; }
  const XMLElement *IsAvailableElement() const { return m_pIsAvailable; }

 private:
  const XMLElement *m_pValueElement;
  const XMLElement *m_pIsImplemented;
  const XMLElement *m_pIsAvailable;
};

class CEnumeration : public IValue, public INode {
 public:
  CEnumeration(const XMLElement *pElement, CNodeContext *pContext);

  int64_t GetValue() override;
  int SetValue(int64_t nValue) override;
  uint64_t GetAddress() override;
  int GetRegisterInfo(REGISTER_INFO *pInfo) override;
  int GetInterfaceType() const override { return 10; }
  bool HasValueSource() const { return m_pValue || m_pValueElement; }

  size_t GetEntryCount() const { return m_vecEntries.size(); }
  CEnumEntry *GetEntry(size_t nIndex) const;
  CEnumEntry *FindEntryByValue(int64_t nValue) const;
  CEnumEntry *FindEntryByName(const char *pName) const;
  CEnumEntry *GetCurrentEntry();
  std::vector<std::string> GetEntryNames() const;
  const std::vector<const XMLElement *> &SelectedElements() const { return m_vecSelected; }

 private:
  XMLElement *m_pValueElement;
  std::vector<std::unique_ptr<CEnumEntry>> m_vecEntries;
  std::vector<const XMLElement *> m_vecSelected;
  std::unique_ptr<IValue> m_pValue;
};

class CCommand : public INode {
 public:
  CCommand(const XMLElement *pElement, CNodeContext *pContext);
  int GetInterfaceType() const override { return 5; }
  // Writes the command value to the register; 0 without either of them.
  virtual int Execute();

 private:
  std::unique_ptr<CRegister> m_pRegister;
  std::unique_ptr<CInteger> m_pCommandValue;
};
