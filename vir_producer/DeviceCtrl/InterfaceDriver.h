// The interfaces and cameras that the two INI files of the virtual hardware
// describe: the process-wide interface table and, per interface object, the
// cameras of that interface.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "DeviceCtrl/BaseFolders.h"
#include "DeviceCtrl/InfoRecords.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

class CInterfaceDriver {
 public:
  CInterfaceDriver();
  ~CInterfaceDriver();
  CInterfaceDriver(const CInterfaceDriver &) = delete;
  CInterfaceDriver &operator=(const CInterfaceDriver &) = delete;

  // Clears the own record and the device table.
  int Init();
  // The second entry: as Init, and with bWithContext the context pointer is
  // set to null as well; the constructor runs it so. The lock is made once,
  // with the object, and is never made again: a thread may hold it.
  int Init(bool bWithContext);
  // The folders whose camera INI lists the devices; they outlive the driver.
  void SetBaseFolders(const CBaseFolders *pFolders) { m_pFolders = pFolders != nullptr ? pFolders : &NoBaseFolders(); }

  // Rebuilds the interface table from the frame-grabber INI: the two fixed
  // interfaces, then every listed, online frame grabber. Interfaces still
  // open keep their in-use mark. Sets the changed flag (may be null) to 1.
  static int UpdateInterfaceList(const CBaseFolders &folders, bool8_t *pbChanged);
  static int GetNumInterfaces(uint32_t *piNum);
  static int GetInterfaceInfo(uint32_t iIndex, InterfaceInfoRecord *pRecord);

  // Marks the table record of that ID in use and copies it: -1007 for an ID
  // not in the table, -1004 when another interface object holds it.
  int OpenInterface(const char *pInterfaceID, InterfaceInfoRecord *pRecord);
  // Gives the record back; 0.
  int CloseInterface();

  // Rebuilds this interface's device table from the camera INI, read once.
  int UpdateDeviceListInner(bool8_t *pbChanged);
  int GetNumDevices(uint32_t *piNum);
  int GetDeviceInfo(uint32_t iIndex, DeviceInfoRecord *pRecord);

  // Handed to the cameras; always null.
  void *GetContext() const { return m_pContext; }
  const InterfaceInfoRecord &Record() const { return m_stRecord; }

 private:
  InterfaceInfoRecord m_stRecord;
  CVurMutex m_Mutex;
  void *m_pContext = nullptr;
  const CBaseFolders *m_pFolders = &NoBaseFolders();
  DeviceInfoRecord m_stDevices[ZT_MAX_DEVICES] VUR_GUARDED_BY(m_Mutex);
  uint32_t m_nDeviceNum VUR_GUARDED_BY(m_Mutex) = 0;
  bool m_bOpened = false;
};
