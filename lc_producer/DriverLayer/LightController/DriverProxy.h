// The producer's only way to the card driver library: the library object,
// an opened card, a port of a card and a channel of a port, with driver
// statuses turned into GenTL codes.
#pragma once

#include <cstdint>

#include "LibLightController/LibLightController.h"

// The driver log level that a log configuration file sets: key LogLevelLC
// of section "Log" when it holds a decimal number from 0 to 7; 0 when the
// file, the key or a usable value is missing (the driver keeps level 0).
uint32_t ReadDriverLogLevel(const char *pConfigPath);

// Driver status (0 to -15) to GenTL code; every other value is -1001.
int MapDriverError(int nStatus);
// A positive result (a byte count) passes unchanged; 0 and negative results
// go through MapDriverError.
int MapDriverResult(int nResult);

// The process-wide driver library object. Callers hold DriverLibLock.
class CDriverLib {
 public:
  CDriverLib() = default;
  CDriverLib(const CDriverLib &) = delete;
  CDriverLib &operator=(const CDriverLib &) = delete;

  int Init();
  void DeInit();
  // The card count, a negative driver status, or 0 when there is no card list.
  int EnumDevices();
  // The entry reached by following the links nIndex times (the first entry
  // for an index below 1); null past the end.
  DEVICE_INFO *GetDeviceInfo(int32_t nIndex) const;
  const char *GetLastErrorString() const;

 private:
  bool m_bInit = false;
  DEVICE_INFO *m_pDeviceList = nullptr;
  int32_t m_nDeviceCount = 0;
};

// One opened card.
class CDriverDevice {
 public:
  CDriverDevice() = default;
  ~CDriverDevice() { DeInit(); }
  CDriverDevice(const CDriverDevice &) = delete;
  CDriverDevice &operator=(const CDriverDevice &) = delete;

  int Init(const DEVICE_INFO *pstDevInfo);
  void DeInit();
  uint32_t GetDriverVersion() const;
  // The driver's version text into pBuffer of *pnSize bytes (needed size
  // back in *pnSize); answers the driver library's status unmapped.
  int GetPciInfo(char *pBuffer, uint32_t *pnSize) const;
  // Answers the driver library's result unmapped (4 for a written register).
  int WriteRegister(uint32_t nAddress, uint32_t nValue) const;
  int IssueNoDataRequest() const;
  // Takes or drops the card's exclusive lock held by this open (answers the
  // driver library's status unmapped: -6 while another open holds it).
  int LockCard(bool bLock) const;

  DEVICE_CONTEXT *Context() const { return m_pContext; }

 private:
  bool m_bOpened = false;
  DEVICE_CONTEXT *m_pContext = nullptr;
};

// One port of an opened card. Owners call DeInit before the card closes.
class CDriverPort {
 public:
  CDriverPort() = default;
  CDriverPort(const CDriverPort &) = delete;
  CDriverPort &operator=(const CDriverPort &) = delete;

  int Init(const CDriverDevice *pcDevice, uint32_t nPort);
  void DeInit();

  PORT_CONTEXT *Context() const { return m_pContext; }
  int32_t Index() const { return m_nIndex; }

 private:
  bool m_bOpened = false;
  int32_t m_nIndex = -1;
  PORT_CONTEXT *m_pContext = nullptr;
};

// One channel of a port: writes and reads under time-outs, its configuration
// and the card's process accounting. Used by one caller at a time.
class CDriverChannel {
 public:
  CDriverChannel();
  virtual ~CDriverChannel();
  CDriverChannel(const CDriverChannel &) = delete;
  CDriverChannel &operator=(const CDriverChannel &) = delete;

  int Init(const CDriverPort *pcPort, bool bAsync);
  // Configuration word 1; all ones when not initialised.
  uint64_t GetMaxTransferLength() const;
  int SetConfig(const CHANNEL_CONFIG *pConfig);
  // Bytes written, or a GenTL code.
  int Write(const void *pData, int32_t nLength, uint32_t nTimeoutMs);
  int Read(void *pBuffer, uint32_t *pnLength, uint32_t nTimeoutMs);
  // Answers a failing driver status unmapped.
  int GetProcessInfo(uint32_t *pnOpened, uint32_t *pnMax, uint8_t *pbAllowed);
  int Cancel();
  int ReadAsync(void *pBuffer, int32_t *pnLength);

 private:
  const CDriverPort *m_pPort = nullptr;
  CHANNEL_CONFIG m_stConfig;
  CHANNEL_CONTEXT *m_pContext = nullptr;
  bool m_bInit = false;
};

// Image-stream placeholders: the card has no image stream.
int DriverStreamStop(void *pStream);
int DriverStreamCancelBuffer();
int DriverStreamStart(void *pStream);
int DriverStreamQueueBuffer();
