// A camera's entry in the camera INI: its offline flag and the in-use flag
// bIsConnect that marks it open across processes. Beside the mark, the
// process that holds a camera open holds a lock on the camera's lock file
// "<serial>.inuse" in the camera base folder; the kernel releases it when
// the process ends, however it ends, so a mark without a live holder is
// known to be stale.
#pragma once

#include <cstdint>

#include "DeviceCtrl/BaseFolders.h"
#include "DeviceCtrl/InfoRecords.h"
#include "VurUniqueFd.h"
#include "ZtGenTL.h"

class CDeviceDriver {
 public:
  enum { SECTION_NAME_SIZE = 260 };

  // The folders whose camera INI holds the camera's entry; they outlive the driver.
  explicit CDeviceDriver(const CBaseFolders *pFolders) : m_pFolders(pFolders != nullptr ? pFolders : &NoBaseFolders()) {
    Init();
  }
  ~CDeviceDriver() { Release(); }
  CDeviceDriver(const CDeviceDriver &) = delete;
  CDeviceDriver &operator=(const CDeviceDriver &) = delete;

  // Clears the section name and the record.
  int Init();

  // 1 when bIsOffLine of the record's section (decimal) is not 0, else 0;
  // -1009 for a null record or a record that names no section.
  int IsDeviceOffLine(const DeviceInfoRecord *pRecord) const;
  // 1 when bIsConnect of the record's section (hexadecimal) is not 0, else
  // 0; -1009 as above.
  int IsDeviceAccessible(const DeviceInfoRecord *pRecord) const;

  // 1 when a camera is open on the record's section: bIsConnect is not 0 and
  // a live holder keeps the camera's lock (a stale mark answers 0); -1009 as
  // above.
  int IsDeviceInUse(const DeviceInfoRecord *pRecord) const;

  // Marks the camera in use and takes its lock: -1009 bad record, -1014
  // offline, -1005 held by a live process (this one included), -1010 when
  // the lock or the mark cannot be written. A mark left by a process that
  // ended without closing is taken over.
  int OpenDevice(const DeviceInfoRecord *pRecord);
  // Clears the in-use mark, then releases the lock; -1010 when the mark
  // cannot be written.
  int CloseDevice();
  // Closes the device when it is open.
  void Release();

  // A decimal number of the section: -1009 for a null argument, -1017 when
  // the key is missing or empty.
  int GetIniIntValue(const char *pSection, const char *pKey, int64_t *pnValue) const;

  bool IsOpened() const { return m_bOpened; }
  const char *GetSectionName() const { return m_chSectionName; }
  const DeviceInfoRecord &GetRecord() const { return m_stRecord; }

 private:
  char m_chSectionName[SECTION_NAME_SIZE];
  DeviceInfoRecord m_stRecord;
  bool m_bOpened = false;
  const CBaseFolders *m_pFolders;
  // The lock file, locked while the camera is open.
  CVurUniqueFd m_InUseLock;
};

// The camera's INI section: its whole serial number. Null when the record
// is of an unknown type or its serial number cannot name a section (no safe
// path component, or longer than its type allows).
const char *DeviceSectionName(const DeviceInfoRecord &stRecord);
