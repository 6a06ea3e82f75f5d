#include "DriverLayer/LightController/DriverProxy.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "AsyncLogger/AsyncLogger.h"
#include "Ini/IniProfile.h"
#include "System/SystemInfo.h"
#include "Tools/InnerTool.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

// A macro and not a function, because file, line and function name must be those of the place that
// logs.
#define PROXY_LOG(level, ...) ZT_LOG_WriteLog((level), __FILE__, __LINE__, __func__, "", __VA_ARGS__)

namespace {

constexpr int kLogError = 2;
constexpr int kLogWarning = 3;

// Indexed by status + 15.
constexpr int kDriverErrorMap[16] = {
    GC_ERR_RESOURCE_EXHAUSTED,  // -15 card hardware error
    GC_ERR_ABORT,               // -14 request cancelled
    GC_ERR_ERROR,               // -13 invalid call order
    GC_ERR_NOT_IMPLEMENTED,     // -12
    GC_ERR_RESOURCE_EXHAUSTED,  // -11 insufficient memory
    GC_ERR_ABORT,               // -10 interrupted
    GC_ERR_IO,                  // -9 pipe error
    GC_ERR_OUT_OF_MEMORY,       // -8 over flow
    GC_ERR_TIMEOUT,             // -7
    GC_ERR_BUSY,                // -6
    GC_ERR_NOT_INITIALIZED,     // -5 unreachable
    GC_ERR_TIMEOUT,             // -4 no such device
    GC_ERR_ACCESS_DENIED,       // -3
    GC_ERR_INVALID_PARAMETER,   // -2
    GC_ERR_IO,                  // -1
    GC_ERR_SUCCESS,             // 0
};

// The log configuration file of this library (see GetLogConfig); empty when
// its path does not fit.
std::string LogConfigPath() {
  char chPath[ZtLcTools::kPathBufferSize] = {0};
  // Any failure becomes an empty string, which ReadDriverLogLevel answers with level 0, so callers
  // need no separate error path.
  return ZtLcTools::GetLogConfig(chPath, sizeof(chPath)) == 0 ? std::string(chPath) : std::string();
}

}  // namespace

uint32_t ReadDriverLogLevel(const char *pConfigPath) {
  if (pConfigPath == nullptr || pConfigPath[0] == '\0' || access(pConfigPath, F_OK) != 0) return 0;
  char chValue[16] = {0};
  // The default is an empty string, so a missing key looks the same as an empty one and ends in
  // level 0 below.
  Linux_GetPrivateProfileString("Log", "LogLevelLC", "", chValue, sizeof(chValue), pConfigPath);
  if (chValue[0] == '\0') return 0;
  char *pEnd = nullptr;
  // strtol reports overflow through errno alone and does not clear it on success, so a value left
  // by an earlier call has to go first.
  errno = 0;
  const long nLevel = strtol(chValue, &pEnd, 10);
  // The whole text must be a number in range: "5" gives 5, while "8", "-1", "5x" and "abc" all
  // give 0. The test against chValue catches text without any digit.
  if (errno != 0 || pEnd == chValue || *pEnd != '\0' || nLevel < 0 || nLevel > 7) return 0;
  return static_cast<uint32_t>(nLevel);
}

int MapDriverError(int nStatus) {
  // The range check must come before the lookup, since the status is used as an array index.
  if (nStatus < -15 || nStatus > 0) return GC_ERR_ERROR;
  // Status -7 reads entry 8, GC_ERR_TIMEOUT; status 0 reads entry 15, GC_ERR_SUCCESS.
  return kDriverErrorMap[nStatus + 15];
}

// Positive values must not reach MapDriverError, which would turn a byte count such as 512 into
// GC_ERR_ERROR.
int MapDriverResult(int nResult) { return nResult > 0 ? nResult : MapDriverError(nResult); }

int CDriverLib::Init() {
  if (m_bInit) return GC_ERR_RESOURCE_IN_USE;
  LibLC_Init();
  LibLC_SetLogLevel(0);
  m_bInit = true;
  return GC_ERR_SUCCESS;
}

// Can be called repeatedly: the library is shut down once for each successful Init. The list
// pointer is dropped as well, so GetDeviceInfo answers null until the next EnumDevices.
void CDriverLib::DeInit() {
  if (m_bInit) {
    LibLC_DeInit();
    m_bInit = false;
  }
  m_pDeviceList = nullptr;
  m_nDeviceCount = 0;
}

int CDriverLib::EnumDevices() {
  // The list is fetched after the enumeration and kept for GetDeviceInfo, which walks this stored
  // pointer and does not ask the driver again.
  m_nDeviceCount = LibLC_EnumDevices();
  m_pDeviceList = LibLC_GetDeviceList();
  return m_pDeviceList != nullptr ? m_nDeviceCount : 0;
}

DEVICE_INFO *CDriverLib::GetDeviceInfo(int32_t nIndex) const {
  DEVICE_INFO *pInfo = m_pDeviceList;
  // The walk stops at the end of the links and does not consult m_nDeviceCount, so an index that
  // is too large ends in null.
  for (int32_t i = 0; i < nIndex && pInfo != nullptr; ++i) pInfo = pInfo->pNext;
  return pInfo;
}

const char *CDriverLib::GetLastErrorString() const { return LibLC_GetLastErrorString(); }

int CDriverDevice::Init(const DEVICE_INFO *pstDevInfo) {
  // Refusing a second Init keeps the open context from being overwritten, which would leave it
  // without an owner to close it.
  if (m_bOpened) {
    PROXY_LOG(kLogError, "Device in use, nRet[%d]", GC_ERR_RESOURCE_IN_USE);
    return GC_ERR_RESOURCE_IN_USE;
  }
  if (pstDevInfo == nullptr || pstDevInfo->pchDevicePath == nullptr) {
    PROXY_LOG(kLogError, "Invalid Parameter, pstDevInfo[0x%p], pchDevicePath[0x%p], nRet[%d]",
              static_cast<const void *>(pstDevInfo), static_cast<const void *>(nullptr), GC_ERR_INVALID_PARAMETER);
    return GC_ERR_INVALID_PARAMETER;
  }
  m_pContext = LibLC_OpenDevice(pstDevInfo);
  if (m_pContext == nullptr) {
    PROXY_LOG(kLogError, "Open LC device error, nRet[%d], error[%s]", GC_ERR_RESOURCE_EXHAUSTED,
              LibLC_GetLastErrorString());
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  m_bOpened = true;
  // The temporary string lives until the end of this statement, so the pointer stays valid for the
  // whole call.
  const uint32_t nLevel = ReadDriverLogLevel(LogConfigPath().c_str());
  const int nStatus = LibLC_SetDriverLogLevel(m_pContext, &nLevel);
  // The card stays open when the log level cannot be set; the failure is logged as a warning and
  // Init still succeeds.
  if (nStatus != 0) {
    PROXY_LOG(kLogWarning,
              " init IF , set log config faild, driver log output level will not change, level[%d], nRet[%d] .",
              static_cast<int>(nLevel), nStatus);
  }
  return GC_ERR_SUCCESS;
}

// Also run by the destructor. Clearing the context makes a second call harmless and allows a new
// Init.
void CDriverDevice::DeInit() {
  if (m_pContext != nullptr) LibLC_CloseDevice(m_pContext);
  m_pContext = nullptr;
  m_bOpened = false;
}

uint32_t CDriverDevice::GetDriverVersion() const {
  return m_pContext != nullptr ? LibLC_GetDriverVersion(m_pContext) : 0;
}

int CDriverDevice::GetPciInfo(char *pBuffer, uint32_t *pnSize) const {
  if (m_pContext == nullptr) return GC_ERR_NOT_INITIALIZED;
  return LibLC_GetPciInfo(m_pContext, pBuffer, pnSize);
}

int CDriverDevice::WriteRegister(uint32_t nAddress, uint32_t nValue) const {
  if (m_pContext == nullptr) return GC_ERR_NOT_INITIALIZED;
  return LibLC_WriteRegister(m_pContext, 0, nAddress, nValue);
}

int CDriverDevice::LockCard(bool bLock) const {
  if (m_pContext == nullptr) return GC_ERR_NOT_INITIALIZED;
  return LibLC_LockDevice(m_pContext, bLock);
}

int CDriverDevice::IssueNoDataRequest() const {
  // m_bOpened is set after a context was obtained and cleared together with it, so an open card
  // has a context here.
  if (!m_bOpened) return GC_ERR_NOT_INITIALIZED;
  return MapDriverResult(LibLC_IssueNoDataRequest(m_pContext));
}

int CDriverPort::Init(const CDriverDevice *pcDevice, uint32_t nPort) {
  if (m_bOpened) {
    PROXY_LOG(kLogError, "Port in use, nRet[%d]", GC_ERR_RESOURCE_IN_USE);
    return GC_ERR_RESOURCE_IN_USE;
  }
  if (pcDevice == nullptr) {
    PROXY_LOG(kLogError, "pcDevice is null, nRet[%d]", GC_ERR_INVALID_PARAMETER);
    return GC_ERR_INVALID_PARAMETER;
  }
  m_pContext = LibLC_InitPort(pcDevice->Context(), nPort);
  if (m_pContext == nullptr) {
    PROXY_LOG(kLogError, "InitPort error, nPort[%d], nRet[%d]", static_cast<int>(nPort), GC_ERR_NOT_AVAILABLE);
    return GC_ERR_NOT_AVAILABLE;
  }
  // Index and open flag are set after the driver has accepted the port, so a failed Init leaves
  // the former index in place.
  m_nIndex = static_cast<int32_t>(nPort);
  m_bOpened = true;
  return GC_ERR_SUCCESS;
}

// The index is kept; Context() becomes null, and Init may then be called for the same or another
// port.
void CDriverPort::DeInit() {
  if (m_pContext != nullptr) LibLC_DeInitPort(m_pContext);
  m_pContext = nullptr;
  m_bOpened = false;
}

// The configuration starts as zeros, so its words are defined before Init fills them from the
// driver.
CDriverChannel::CDriverChannel() { VUR_MEMSET_S(&m_stConfig, sizeof(m_stConfig), 0, sizeof(m_stConfig)); }

CDriverChannel::~CDriverChannel() {
  if (m_pContext != nullptr) LibLC_FreeChannel(m_pContext);
  m_pContext = nullptr;
  m_bInit = false;
}

int CDriverChannel::Init(const CDriverPort *pcPort, bool bAsync) {
  if (m_bInit) {
    PROXY_LOG(kLogError, "The instance has been initialized");
    return GC_ERR_RESOURCE_IN_USE;
  }
  if (pcPort == nullptr) {
    PROXY_LOG(kLogError, "Param error, pcPort[%p]", static_cast<const void *>(nullptr));
    return GC_ERR_INVALID_PARAMETER;
  }
  m_pPort = pcPort;
  // A context left by an Init that failed at the configuration read is used again, so a retry does
  // not allocate a second one. The destructor frees it even if no Init ever succeeded.
  if (m_pContext == nullptr) m_pContext = LibLC_InitChannel(pcPort->Context());
  if (m_pContext == nullptr) {
    PROXY_LOG(kLogError, "Init LC Channel error, hPort[%p], bAsync[%d], nRet[%d]",
              static_cast<const void *>(pcPort->Context()), bAsync ? 1 : 0, GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  const int nResult = LibLC_ControlChannel(m_pContext, 0, &m_stConfig, sizeof(m_stConfig));
  // A positive result means success. Zero also passes, because MapDriverError(0) is
  // GC_ERR_SUCCESS; a negative status ends Init with m_bInit still false.
  if (nResult < 1) {
    const int nRet = MapDriverError(nResult);
    if (nRet < 0) {
      PROXY_LOG(kLogError, "Get Channel config error, nRet[%d]", nRet);
      return nRet;
    }
  }
  m_bInit = true;
  return GC_ERR_SUCCESS;
}

uint64_t CDriverChannel::GetMaxTransferLength() const { return m_bInit ? m_stConfig.anWord[1] : UINT64_MAX; }

int CDriverChannel::SetConfig(const CHANNEL_CONFIG *pConfig) {
  if (m_pContext == nullptr) return GC_ERR_NOT_INITIALIZED;
  if (pConfig == nullptr) return GC_ERR_INVALID_PARAMETER;
  // The driver gets a copy, so the caller's const structure stays untouched.
  CHANNEL_CONFIG stConfig = *pConfig;
  int nRet = MapDriverResult(LibLC_ControlChannel(m_pContext, 1, &stConfig, sizeof(stConfig)));
  if (nRet < 0) return nRet;
  // The configuration is read back after the change, so the transfer limit used by Write and Read
  // follows what the driver now reports. If this read fails, the new settings have already been
  // sent.
  nRet = MapDriverResult(LibLC_ControlChannel(m_pContext, 0, &m_stConfig, sizeof(m_stConfig)));
  return nRet < 0 ? nRet : GC_ERR_SUCCESS;
}

int CDriverChannel::Write(const void *pData, int32_t nLength, uint32_t nTimeoutMs) {
  if (!m_bInit) return GC_ERR_NOT_INITIALIZED;
  if (pData == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (nLength > static_cast<int32_t>(m_stConfig.anWord[1])) return GC_ERR_INVALID_PARAMETER;
  const double dStart = GetHighResTimeMs();
  const int nResult = LibLC_WriteChannel(m_pContext, pData, nLength, static_cast<int>(nTimeoutMs));
  const long nElapsed = static_cast<long>(GetHighResTimeMs() - dStart);
  // A slow write is logged but not treated as an error; the result below depends on the driver's
  // answer alone.
  if (nElapsed > 50) PROXY_LOG(kLogWarning, "Write channel using %ld ms", nElapsed);
  return MapDriverResult(nResult);
}

int CDriverChannel::Read(void *pBuffer, uint32_t *pnLength, uint32_t nTimeoutMs) {
  if (!m_bInit) {
    PROXY_LOG(kLogError, "DriverChannel not initialized, nRet[%d]", GC_ERR_NOT_INITIALIZED);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (pBuffer == nullptr || pnLength == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (static_cast<int32_t>(*pnLength) > static_cast<int32_t>(m_stConfig.anWord[1])) return GC_ERR_INVALID_PARAMETER;
  const int nResult = LibLC_ReadChannel(m_pContext, pBuffer, static_cast<int>(*pnLength), static_cast<int>(nTimeoutMs));
  if (nResult < 0) {
    *pnLength = 0;
    return MapDriverError(nResult);
  }
  // Zero bytes is handled apart from the negative results, because MapDriverError(0) would report
  // success for a read that delivered nothing.
  if (nResult == 0) {
    *pnLength = 0;
    return GC_ERR_ERROR;
  }
  *pnLength = static_cast<uint32_t>(nResult);
  return GC_ERR_SUCCESS;
}

int CDriverChannel::GetProcessInfo(uint32_t *pnOpened, uint32_t *pnMax, uint8_t *pbAllowed) {
  if (!m_bInit || m_pContext == nullptr) return GC_ERR_NOT_INITIALIZED;
  uint32_t nInfo[7] = {0};
  const int nStatus = LibLC_ControlChannel(m_pContext, 2, nInfo, sizeof(nInfo));
  // The outputs are written after this check, so a failure leaves them untouched. Each output
  // pointer may be null when its value is not wanted.
  if (nStatus != 0) {
    PROXY_LOG(kLogError, "LibLC_ControlChannel error, nRet[%d]", nStatus);
    return nStatus;
  }
  if (pnOpened != nullptr) *pnOpened = nInfo[0];
  if (pnMax != nullptr) *pnMax = nInfo[1];
  if (pbAllowed != nullptr) *pbAllowed = nInfo[2] != 0 ? 1 : 0;
  return GC_ERR_SUCCESS;
}

int CDriverChannel::Cancel() {
  if (!m_bInit) return GC_ERR_NOT_INITIALIZED;
  // Status 0 and positive results both count as accepted; a cancelled request itself shows up as
  // -14, which the table turns into GC_ERR_ABORT.
  return MapDriverResult(LibLC_CancelChannel(m_pContext));
}

int CDriverChannel::ReadAsync(void *pBuffer, int32_t *pnLength) {
  if (!m_bInit) return GC_ERR_NOT_INITIALIZED;
  if (pBuffer == nullptr || pnLength == nullptr) return GC_ERR_INVALID_PARAMETER;
  // The sign is tested before the cast, which would turn a negative length into a huge unsigned
  // one.
  if (*pnLength < 0 || static_cast<uint64_t>(*pnLength) > GetMaxTransferLength()) return GC_ERR_INVALID_PARAMETER;
  const int nResult = LibLC_ReadChannelAsync(m_pContext, pBuffer, pnLength);
  // Success means that the driver accepted the request. On failure the length is set to 0, so a
  // caller cannot take the requested size for received data.
  if (nResult >= 0) return GC_ERR_SUCCESS;
  *pnLength = 0;
  return MapDriverError(nResult);
}

int DriverStreamStop(void *) { return GC_ERR_NOT_IMPLEMENTED; }
int DriverStreamCancelBuffer() { return GC_ERR_NOT_IMPLEMENTED; }
int DriverStreamStart(void *) { return GC_ERR_NOT_IMPLEMENTED; }
int DriverStreamQueueBuffer() { return GC_ERR_NOT_IMPLEMENTED; }
