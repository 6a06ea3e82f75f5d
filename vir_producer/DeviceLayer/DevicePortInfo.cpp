// Information of the camera's port: port information, URL and URL
// information.
#include <cstdio>
#include <cstring>

#include "DeviceLayer/DeviceLayer.h"
#include "Info/InfoAnswer.h"

namespace {

// The vendor pointer refers into the device record and is valid as long as the record is. Its
// field size travels with it, so a reader can stop at the field's end when no zero is found.
struct TypeTexts {
  const char *pTypeName;
  const char *pVendor;
  size_t nVendorSize;
};

// Type name and vendor text of the camera by its type; false for a type
// that is none of the six.
bool TextsOf(const DeviceInfoRecord &stRecord, TypeTexts *pTexts) {
  // Binding the three references reads nothing; the switch then uses the one that fits the type.
  const GigEDeviceInfo &gige = stRecord.SpecialInfo.stGigEInfo;
  const Usb3DeviceInfo &usb3 = stRecord.SpecialInfo.stUsb3Info;
  const GenTLDeviceInfo &gentl = stRecord.SpecialInfo.stGenTLInfo;
  switch (stRecord.nTLayerType) {
    case ZT_DEV_TLTYPE_VIR_GEV:
      *pTexts = {ZT_IF_TYPE_VIR_GEV, gige.chManufacturerName, sizeof(gige.chManufacturerName)};
      return true;
    case ZT_DEV_TLTYPE_VIR_U3V:
      *pTexts = {ZT_IF_TYPE_VIR_U3V, usb3.chVendorName, sizeof(usb3.chVendorName)};
      return true;
    case ZT_DEV_TLTYPE_GEV:
      *pTexts = {ZT_IF_TYPE_FG_GEV, gige.chManufacturerName, sizeof(gige.chManufacturerName)};
      return true;
    case ZT_DEV_TLTYPE_CL:
      *pTexts = {ZT_IF_TYPE_FG_CL, gentl.chVendorName, sizeof(gentl.chVendorName)};
      return true;
    case ZT_DEV_TLTYPE_CXP:
      *pTexts = {ZT_IF_TYPE_FG_CXP, gentl.chVendorName, sizeof(gentl.chVendorName)};
      return true;
    case ZT_DEV_TLTYPE_XOF:
      *pTexts = {ZT_IF_TYPE_FG_XOF, gentl.chVendorName, sizeof(gentl.chVendorName)};
      return true;
    // Empty texts instead of null pointers let GetPortInfo() ignore the return value and still
    // pass the vendor text to strnlen.
    default:
      *pTexts = {"", "", 0};
      return false;
  }
}

}  // namespace

// Fills m_stUrl from the model name and the loaded description. Callers hold m_RegLock, since
// m_Xml and m_stUrl are shared with ReadPort().
void CDeviceLayer::BuildUrl() {
  TypeTexts texts;
  // The texts themselves are not used here; the call just tests for a known type. With an unknown
  // one the URL and file name keep their present contents.
  if (TextsOf(m_stRecord, &texts)) {
    char chURL[512] = {};
    // The size is written in hexadecimal. Model "AB" with a description of 4660 bytes gives
    // "local:AB.xml;100000;1234".
    VUR_SPRINTF_S(chURL, sizeof(chURL), "local:%s.xml;100000;%x", m_chModelName, m_Xml.Size());
    VUR_STRCPY_S(m_stUrl.chURL, sizeof(m_stUrl.chURL), chURL);
    VUR_STRCPY_S(m_stUrl.chFileName, sizeof(m_stUrl.chFileName), m_chModelName);
  }
  // The length excludes the terminator; GetPortURL() adds its own zeros on top of it.
  m_stUrl.nURLLength = static_cast<uint32_t>(std::strlen(m_stUrl.chURL));
  m_stUrl.nURLScheme = URL_SCHEME_LOCAL;
  m_stUrl.nXmlAddress = XML_ADDRESS;
  // A nonzero size also marks the URL as built. While no description is loaded it stays 0, so the
  // next query builds the URL again and picks up a description loaded in between.
  m_stUrl.nURLXmlSize = m_Xml.Size();
}

int CDeviceLayer::GetPortURL(char *sURL, size_t *piSize) {
  if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_RegLock);
  if (m_stUrl.nURLXmlSize == 0) BuildUrl();
  // The URL with two terminating zeros.
  char chURL[sizeof(m_stUrl.chURL) + 2] = {};
  std::memcpy(chURL, m_stUrl.chURL, m_stUrl.nURLLength);
  // The reported size includes both zeros, so a URL of 24 characters is answered as 26 bytes.
  return AnswerBytes(chURL, m_stUrl.nURLLength + 2, INFO_DATATYPE_STRING, nullptr, sURL, piSize);
}

// Gathers the answers for all commands first and lets AnswerPortInfo() pick one. It takes no lock,
// as it touches neither m_Xml nor m_stUrl.
int CDeviceLayer::GetPortInfo(int iModule, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                              size_t *piSize) {
  static const char *const kModules[] = {"TLSystem", "TLInterface", "TLDevice", "TLDataStream", "TLBuffer", "Device"};
  TypeTexts texts;
  TextsOf(m_stRecord, &texts);
  // Read no further than the vendor field's own size.
  char chVendor[ZT_INFO_TEXT_SIZE + 1] = {};
  std::memcpy(chVendor, texts.pVendor, strnlen(texts.pVendor, texts.nVendorSize));
  // The port presents the registers in the camera's own byte order; only
  // the remote-device port is readable and writable.
  const PortInfoAnswers answers = {"Device Port",
                                   chVendor,
                                   m_chModelName,
                                   texts.pTypeName,
                                   iModule >= 0 && iModule <= 5 ? kModules[iModule] : "Device",
                                   "1.0.0.2",
                                   "Device",
                                   IsBigEndian(),
                                   iModule == ZT_PORT_MODULE_REMOTE};
  return AnswerPortInfo(iInfoCmd, answers, piType, pBuffer, piSize);
}

int CDeviceLayer::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                 size_t *piSize) {
  // A null buffer is a size query, for which the incoming *piSize does not matter. With a buffer,
  // a size of 0 is refused.
  if (piType == nullptr || piSize == nullptr || (pBuffer != nullptr && *piSize == 0)) return GC_ERR_INVALID_PARAMETER;
  // The camera has a single URL, so 0 is the one valid index.
  if (iURLIndex != 0) return GC_ERR_INVALID_INDEX;
  CVurMutexGuard guard(&m_RegLock);
  if (m_stUrl.nURLXmlSize == 0) BuildUrl();
  switch (iInfoCmd) {
    case URL_INFO_URL:
      return AnswerText(m_stUrl.chURL, piType, pBuffer, piSize);
    // The version answers are fixed: schema 1.0 and file 1.0.0, whatever the description itself
    // says.
    case URL_INFO_SCHEMA_VER_MAJOR:
    case URL_INFO_FILE_VER_MAJOR:
      return AnswerNumberTruncated<int32_t>(1, INFO_DATATYPE_INT32, piType, pBuffer, piSize);
    case URL_INFO_SCHEMA_VER_MINOR:
    case URL_INFO_FILE_VER_MINOR:
    case URL_INFO_FILE_VER_SUBMINOR:
      return AnswerNumberTruncated<int32_t>(0, INFO_DATATYPE_INT32, piType, pBuffer, piSize);
    case URL_INFO_FILE_REGISTER_ADDRESS:
      // This is the address BuildUrl() stores as the start of the window, so a consumer can read
      // the description through ReadPort() from here.
      return AnswerNumberTruncated<uint64_t>(XML_ADDRESS, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case URL_INFO_FILE_SIZE:
      return AnswerNumberTruncated<uint64_t>(m_stUrl.nURLXmlSize, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case URL_INFO_SCHEME:
      return AnswerNumberTruncated<int32_t>(URL_SCHEME_LOCAL, INFO_DATATYPE_INT32, piType, pBuffer, piSize);
    case URL_INFO_FILENAME:
      // The file name is the bare model name, without the ".xml" that the URL carries.
      return AnswerText(m_stUrl.chFileName, piType, pBuffer, piSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}
