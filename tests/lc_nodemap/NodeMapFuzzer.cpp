// Loads fuzz input as a description (first byte even: text, odd: zip) and
// reads the fixture's features from it.
#include <cstddef>
#include <cstdint>

#include "FakePort.h"
#include "XmlParserImp/XmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An empty input has no byte to select the loader, and the 1 MiB cap keeps runs short and the
  // length within 32 bits.
  if (size < 1 || size > (1u << 20)) return 0;
  CFakePort port;
  port.SetBe32(0x1100, 0xA0000000);
  CXmlParser parser(&port);
  const uint32_t nLength = static_cast<uint32_t>(size - 1);
  const int nRet = (data[0] & 1) != 0 ? parser.LoadXmlFromZip(data + 1, nLength)
                                      : parser.LoadXml(reinterpret_cast<const char *>(data + 1), nLength);
  if (nRet != 0) return 0;
  // A mutated description may lack these names or give them other types. Results are ignored,
  // since the run looks for crashes and not for right answers.
  static const char *const kNames[] = {"StreamSelector", "FrameChunkSource",  "TLParamsLocked",   "FrameMerge",
                                       "FTOMode",        "MultiLightControl", "MultiISPSelector", "SeqExpEnable",
                                       "SeqExpNumber",   "ExposureTime",      "ResetCommand",     "Root"};
  for (const char *pName : kNames) {
    int64_t nValue = 0;
    char szName[16];
    uint32_t nCount = 0;
    ENUM_VALUE_EX record;
    REGISTER_INFO info;
    // Each name goes through all accessors whatever its node type, so mismatched calls are
    // exercised too.
    parser.GetIntValue(pName, &nValue, true);
    parser.SetIntValue(pName, 3, false);
    parser.GetEnumValue(pName, szName, sizeof szName, &nValue, &nCount, true);
    parser.GetEnumValueEx(pName, &record, false);
    parser.SetEnumValue(pName, 1, false);
    parser.ExecuteCommand(pName, false);
    parser.GetRegisterInfo(pName, &info, false);
  }
  // Runs last, on the state that the setters and commands above left behind.
  parser.RewriteAllFeatures();
  return 0;
}
