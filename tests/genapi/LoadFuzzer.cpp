// Fuzz target: any bytes as a description (XML text, or a zip archive when
// they start like one); a loaded map is then read feature by feature over a
// port that answers every address.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FakePort.h"
#include "ZtGenApi.h"

namespace {

void Exercise(GenApi::INode *pNode) {
  using namespace GenApi;
  const EAccessMode eMode = pNode->GetAccessMode();
  NodeList_t children;
  pNode->GetChildren(children);
  if (!IsReadable(eMode)) return;
  if (CEnumerationPtr pEnum = pNode) {
    gcstring_vector names;
    pEnum->GetSymbolics(names);
  }
  if (CIntegerPtr pInt = pNode) {
    pInt->GetMin();
    pInt->GetMax();
    pInt->GetInc();
  }
  if (CFloatPtr pFloat = pNode) {
    pFloat->GetMin();
    pFloat->GetMax();
  }
  if (CValuePtr pValue = pNode) {
    const gcstring strValue = pValue->ToString(true, true);
    if (IsWritable(eMode) && pNode->GetPrincipalInterfaceType() != intfICommand) pValue->FromString(strValue);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  GenApi::CNodeMapRef ref;
  try {
    if (nSize >= 4 && std::memcmp(pData, "PK\x03\x04", 4) == 0)
      ref._LoadXMLFromZIPData(pData, nSize);
    else
      ref._LoadXMLFromString(GenICam::gcstring(reinterpret_cast<const char *>(pData), nSize));
  } catch (const GenICam::GenericException &) {
    return 0;
  }
  CFakePort port;
  port.m_nFill = 0x01;
  ref._Connect(&port);
  GenApi::NodeList_t nodes;
  ref._GetNodes(nodes);
  for (GenApi::INode *pNode : nodes) {
    try {
      Exercise(pNode);
    } catch (const GenICam::GenericException &) {
    } catch (int) {
    }
  }
  return 0;
}
