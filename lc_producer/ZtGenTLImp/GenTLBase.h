// The abstract classes of the light-controller module tree: the operations
// behind the GC port functions, event registration, and the root of every
// object that a module handle names. Every operation a module does not
// override answers -1003.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"

// The operations behind GCGetPortInfo, GCReadPort and the other port calls.
class IGenTLPort {
 public:
  virtual ~IGenTLPort() = default;
  virtual int GetInfo(int32_t /*iInfoCmd*/, INFO_DATATYPE* /*piType*/, void* /*pBuffer*/, size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetURL(char* /*sURL*/, size_t* /*piSize*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetNumURLs(uint32_t* /*piNumURLs*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetURLInfo(uint32_t /*iURLIndex*/, int32_t /*iInfoCmd*/, INFO_DATATYPE* /*piType*/, void* /*pBuffer*/,
                         size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int Read(uint64_t /*iAddress*/, void* /*pBuffer*/, size_t* /*piSize*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int Write(uint64_t /*iAddress*/, const void* /*pBuffer*/, size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int ReadStacked(PORT_REGISTER_STACK_ENTRY* /*pEntries*/, size_t* /*piNumEntries*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int WriteStacked(PORT_REGISTER_STACK_ENTRY* /*pEntries*/, size_t* /*piNumEntries*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int LoadUpgradeFile(const char* /*pPath*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetUpgradeProcess(int32_t* /*piProgress*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int SetConfigIntValue(uint32_t /*iKey*/, int64_t /*iValue*/) { return GC_ERR_NOT_IMPLEMENTED; }
};

// Event registration (GCRegisterEvent, GCUnregisterEvent).
class IGenTLEventSrc {
 public:
  virtual ~IGenTLEventSrc() = default;
  virtual int RegisterEvent(EVENT_TYPE /*iEventID*/, EVENT_HANDLE* /*phEvent*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnRegisterEvent(EVENT_TYPE /*iEventID*/) { return GC_ERR_NOT_IMPLEMENTED; }
};

// A module: a port and an event source.
class IGenTLBase : public IGenTLPort, public IGenTLEventSrc {
 public:
  // Kept for the slot layout; answers 0 and nothing calls it.
  virtual int Reserved() { return GC_ERR_SUCCESS; }
};

// The root of every module object; a module handle is the address of this
// part of the object.
class CHandleObject {
 public:
  virtual ~CHandleObject() = default;
  // Called right after construction; non-zero refuses the object.
  virtual int OnCreateHandle() { return GC_ERR_SUCCESS; }
  // Called before the object is deleted by the handle factory.
  virtual int OnDestroyHandle() { return GC_ERR_SUCCESS; }
  // False for a module that the export layer initialises after creating it:
  // its handle reaches it only once PublishHandle follows a working Init, so
  // a stale handle of an earlier object at the same address never meets it
  // half opened.
  virtual bool ReachableOnCreate() const { return true; }
};
