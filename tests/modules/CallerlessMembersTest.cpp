// Members that nothing in the producer calls yet: each is reached once and
// answers as documented.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "GenTLImp/LibraryState.h"
#include "GenTLImp/ModuleRegistries.h"
#include "GenTLImp/ZtGenTLImp.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "Tools/FeatureTree.h"
#include "Tools/InnerTool.h"
#include "Tools/XmlParse.h"
#include "TransportLayer/TransportLayerVIR.h"
#include "ZtGenICam.h"

namespace {

// Runs members that lack a caller through a table of small functions, each reduced to one int and
// compared with its expected value. The rows share the objects created at the top of the test by
// reference and run in table order, so what one row does to an object is there for the next. Two
// further tests cover where the protocol folder comes from and how many bytes a pixel type takes.
// The folder test changes process-wide state and puts it back at its end.
struct MemberCase {
  const char *pName;
  std::function<int()> fnCall;
  int nExpected;
};

TEST(CallerlessMembers, EachAnswersAsDocumented) {
  // Declared ahead of the table because its rows capture these objects by reference. None is
  // opened or given a camera or description, which is why many rows expect a not-initialized
  // answer.
  CDeviceLayer device;
  CInterfaceLayer iface;
  CDataStreamLayer stream;
  // Kept apart from stream so that the plain load it is used for cannot affect the load-once row.
  CDataStreamLayer freshStream;
  CTransportLayerVIR transport(nullptr);
  CPortHandle port;
  CZtXmlParse parse("Callerless");
  IntNodeValueEx stInt = {};
  EnumNodeValue stEnum = {};
  StringNodeValue stString = {};
  InterfaceInfoRecord stRecord = {};
  int nTarget = 0;
  void *pOut = nullptr;
  // The 16-bit words 0x0001, 0xF203, 0xF4F5 and 0xF6F7 add up to 0x2DDF0. Folding the carry gives
  // 0xDDF0 + 2 = 0xDDF2, and the complement is 0x220D.
  const uint8_t kRfcExample[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  // The last byte counts as the high half of a word, 0x5600. The sum is 0x6834 and the checksum
  // 0x97CB.
  const uint8_t kOddLength[] = {0x12, 0x34, 0x56};
  // 0xFFFF + 0x0001 is 0x10000. The carry folds back in to give 1, whose complement is 0xFFFE;
  // dropping the carry would give 0xFFFF.
  const uint8_t kCarry[] = {0xFF, 0xFF, 0x00, 0x01};

  // Rows that check more than one thing return 0 for a match and 1 otherwise. The
  // AfterLastBackslash rows keep two cases apart: a trailing backslash gives a pointer to the
  // terminator, while no backslash gives null, and a forward slash does not count. The
  // string-register rows pin the limit: 4 bytes is not a string, 5 is.
  const MemberCase kCases[] = {
      {"ZT_GenTL_ReservedEntry", [] { return static_cast<int>(ZT_GenTL_ReservedEntry()); }, GC_ERR_NOT_IMPLEMENTED},
      {"ZT_GenTL_ReservedEntryEx", [] { return static_cast<int>(ZT_GenTL_ReservedEntryEx()); }, GC_ERR_NOT_IMPLEMENTED},
      // The locks stay usable after the exit-time release.
      {"DestroyGlobalLock",
       [] {
         DestroyGlobalLock();
         // Both guards are held together, and the row returns 0 only once both locks were
         // obtained.
         CVurMutexGuard guard(&LibState().m_TLLock);
         CVurLockGuard registry(RegistryLock());
         return 0;
       },
       0},
      {"InnerToolNoOp",
       [] {
         // These give nothing to compare, so the check is that control reaches the return.
         InnerToolNoOp();
         InnerToolNoOpEx();
         return 0;
       },
       0},
      {"AfterLastBackslash(a\\b\\c)", [] { return std::string(AfterLastBackslash("a\\b\\c")) == "c" ? 0 : 1; }, 0},
      {"AfterLastBackslash(ends\\)", [] { return *AfterLastBackslash("ends\\") == '\0' ? 0 : 1; }, 0},
      {"AfterLastBackslash(none)", [] { return AfterLastBackslash("a/b") == nullptr ? 0 : 1; }, 0},
      {"AfterLastBackslash(null)", [] { return AfterLastBackslash(nullptr) == nullptr ? 0 : 1; }, 0},
      // RFC 1071's example sums to 0xDDF2.
      {"InternetChecksum(RFC example)", [&] { return InternetChecksum(kRfcExample, sizeof(kRfcExample)); }, 0x220D},
      {"InternetChecksum(odd length)", [&] { return InternetChecksum(kOddLength, sizeof(kOddLength)); },
       static_cast<uint16_t>(~(0x1234 + 0x5600))},
      {"InternetChecksum(carry folded)", [&] { return InternetChecksum(kCarry, sizeof(kCarry)); }, 0xFFFE},
      {"InternetChecksum(empty)", [] { return InternetChecksum(nullptr, 0); }, 0xFFFF},
      {"CDeviceLayer::TriggerCallbackFunc(null)", [&] { return device.TriggerCallbackFunc(nullptr); },
       GC_ERR_INVALID_PARAMETER},
      {"CDeviceLayer::TriggerCallbackFunc(no stream)", [&] { return device.TriggerCallbackFunc(&device); }, 0},
      {"CDeviceLayer::ReservedCall", [&] { return device.ReservedCall(); }, GC_ERR_NOT_IMPLEMENTED},
      {"CDeviceLayer::ReservedCallEx", [&] { return device.ReservedCallEx(); }, GC_ERR_NOT_IMPLEMENTED},
      {"CDeviceLayer::PassPointer",
       [&] { return device.PassPointer(&nTarget, &pOut) == 0 && pOut == &nTarget ? 0 : 1; }, 0},
      {"CDeviceLayer::PassPointer(null out)", [&] { return device.PassPointer(&nTarget, nullptr); },
       GC_ERR_INVALID_PARAMETER},
      {"CDeviceLayer::IsStringRegisterSize(4)", [] { return CDeviceLayer::IsStringRegisterSize(4) ? 1 : 0; }, 0},
      {"CDeviceLayer::IsStringRegisterSize(5)", [] { return CDeviceLayer::IsStringRegisterSize(5) ? 1 : 0; }, 1},
      {"CDeviceLayer::ReservedAnswer", [&] { return device.ReservedAnswer(); }, 0},
      {"CInterfaceLayer::GetIntValueEx", [&] { return iface.GetIntValueEx("Width", &stInt); }, GC_ERR_NOT_INITIALIZED},
      {"CInterfaceLayer::SetIntValue", [&] { return iface.SetIntValue("Width", 1); }, GC_ERR_NOT_INITIALIZED},
      {"CInterfaceLayer::GetEnumValue", [&] { return iface.GetEnumValue("Mode", &stEnum); }, GC_ERR_NOT_INITIALIZED},
      {"CInterfaceLayer::SetEnumValue", [&] { return iface.SetEnumValue("Mode", 1); }, GC_ERR_NOT_INITIALIZED},
      {"CInterfaceLayer::ExecuteCommand", [&] { return iface.ExecuteCommand("Go"); }, GC_ERR_NOT_INITIALIZED},
      {"CInterfaceLayer::GetStringValue", [&] { return iface.GetStringValue("Name", &stString); },
       GC_ERR_NOT_INITIALIZED},
      {"CInterfaceLayer::SetStringValue", [&] { return iface.SetStringValue("Name", "x"); }, GC_ERR_NOT_INITIALIZED},
      {"CInterfaceLayer::OpenInterface(own ID)", [&] { return iface.OpenInterface(&stRecord); },
       GC_ERR_NOT_INITIALIZED},
      {"CZtXmlParse::NoOperation",
       [&] {
         parse.NoOperation();
         // The parser has no description loaded, and the access error shows that the call before
         // did not change that.
         return parse.InvalidateNodes();
       },
       ZT_ERR_NODEMAP_ACCESS},
      {"CDataStreamLayer::ReservedAnswer", [&] { return stream.ReservedAnswer(); }, 0},
      {"CDataStreamLayer::ReservedAnswerEx", [&] { return stream.ReservedAnswerEx(); }, 0},
      {"CDataStreamLayer::GetBitsPerPixel(Mono12)",
       [] { return static_cast<int>(CDataStreamLayer::GetBitsPerPixel(0x01100005)); }, 16},
      {"CDataStreamLayer::GetBitsPerPixel(RGB8)",
       [] { return static_cast<int>(CDataStreamLayer::GetBitsPerPixel(0x02180014)); }, 24},
      // Without a camera there is nothing to load: the same answer as a
      // plain load, and again on the second call.
      {"CDataStreamLayer::LoadLocalImagesOnce",
       [&] {
         const int nPlain = freshStream.LoadLocalImages();
         const int nFirst = stream.LoadLocalImagesOnce();
         const int nSecond = stream.LoadLocalImagesOnce();
         // The first guarded load must answer like the plain one. The second is compared only when
         // the plain load succeeded, and must then be 0.
         return nFirst == nPlain && (nPlain != 0 || nSecond == 0) ? 0 : 1;
       },
       0},
      {"CPortHandle::ClearDevice",
       [&] {
         CDeviceLayer *pDevice = nullptr;
         // Attached first so that ClearDevice has something to remove.
         port.SetDevice(&device);
         const int nRet = port.ClearDevice();
         port.GetDevice(&pDevice);
         return nRet == 0 && pDevice == nullptr ? 0 : 1;
       },
       0},
      {"CTransportLayerVIR::ReservedAnswer", [&] { return transport.ReservedAnswer(); }, 0},
  };
  // The functions run here, not while the table is built. A mismatch is reported under the row's
  // name and the remaining rows still run.
  for (const MemberCase &stCase : kCases) EXPECT_EQ(stCase.fnCall(), stCase.nExpected) << stCase.pName;
}

// The getter answers the folder its setter stored before it looks at the
// environment; without either it answers the runtime code.
TEST(CallerlessMembers, ProtocolFolderFromTheSetterFirst) {
  GenICam_3_0::gcstring strFolder;
  // With the variable gone and no folder stored yet, neither source can answer. A call to the
  // setter earlier in the process would break this step.
  unsetenv("ZTCAM_GENICAM_CLPROTOCOL");
  EXPECT_EQ(GetGenICamCLProtocolFolder(strFolder), ZT_ERR_NODEMAP_RUNTIME);
  setenv("ZTCAM_GENICAM_CLPROTOCOL", "/env/folder/", 1);
  ASSERT_EQ(GetGenICamCLProtocolFolder(strFolder), 0);
  // The trailing slash of the variable's value is dropped.
  EXPECT_EQ(std::string(strFolder.c_str()), "/env/folder");
  // The variable is still set at this point, so getting the stored folder back proves which source
  // wins.
  GenICam_3_0::SetGenICamCLProtocolFolder("/stored/folder");
  ASSERT_EQ(GetGenICamCLProtocolFolder(strFolder), 0);
  EXPECT_EQ(std::string(strFolder.c_str()), "/stored/folder");
  // The stored folder and the variable outlive the test body, so both are reset for tests that run
  // later in the process.
  GenICam_3_0::SetGenICamCLProtocolFolder("");
  unsetenv("ZTCAM_GENICAM_CLPROTOCOL");
}

// Bytes per pixel of the decoded types, one row per family: the 8-bit grey,
// the 16-bit greys Mono10 and Mono12, colour, and packed formats (none).
TEST(CallerlessMembers, PixelBytesFromThePixelTypeTable) {
  // The last row is a type number outside the table. It answers 0 just as the packed format does,
  // so callers cannot tell the two apart and must expect 0 before dividing by the result.
  const struct {
    uint32_t nType;
    uint32_t nBytes;
  } kRows[] = {{0, 1}, {1, 2}, {2, 2}, {27, 3}, {3, 0}, {999, 0}};
  for (const auto &stRow : kRows)
    EXPECT_EQ(CDataStreamLayer::GetImagePixelBytes(stRow.nType), stRow.nBytes) << stRow.nType;
}

}  // namespace
