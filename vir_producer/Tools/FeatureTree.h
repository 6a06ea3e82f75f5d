// Flat records of the feature-tree browsing operations of CZtXmlParse. The
// caller owns every record; texts are zero-terminated within their fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenICam.h"

enum {
  ZT_NODE_NAME_SIZE = 64,
  ZT_NODE_TEXT_SIZE = 512,
  ZT_NODE_LIST_MAX = 128,
  ZT_FEATURE_SYMBOLICS_MAX = 64,
  ZT_INVALIDATORS_MAX = 10,
  ZT_INVALIDATOR_NAME_SIZE = 128,
};

// One node as the tree lists it. The interface type uses GenApi numbering
// (0 value, 2 integer, 3 boolean, 4 command, 5 float, 6 string, 7 register,
// 8 category, 9 enumeration, 10 enumeration entry, 11 port).
struct NodeInfoRecord {
  uint32_t nInterfaceType;
  uint32_t nVisibility;
  char chDescription[ZT_NODE_TEXT_SIZE];
  char chDisplayName[ZT_NODE_NAME_SIZE];
  char chName[ZT_NODE_NAME_SIZE];
  char chToolTip[ZT_NODE_TEXT_SIZE];
  uint8_t chReserved[16];
};

// Children of a node; a node with more children lists the first 128.
struct NodeList {
  uint32_t nCount;
  NodeInfoRecord stNodes[ZT_NODE_LIST_MAX];
};

// Names of a node's invalidators; only the first 10 are kept.
struct InvalidatorList {
  uint32_t nCount;
  char chNames[ZT_INVALIDATORS_MAX][ZT_INVALIDATOR_NAME_SIZE];
};

// Layout of interface type 0.
struct FeatureValueLayout {
  uint32_t nInterfaceType;
  char chDescription[ZT_NODE_TEXT_SIZE];
  char chDisplayName[ZT_NODE_NAME_SIZE];
  char chName[ZT_NODE_NAME_SIZE];
  char chToolTip[ZT_NODE_TEXT_SIZE];
  uint8_t chReserved[16];
};

// Layout of interface types 2 to 7; the values member of the type is used.
struct FeatureNamedLayout {
  char chName[ZT_NODE_NAME_SIZE];
  char chDisplayName[ZT_NODE_NAME_SIZE];
  char chDescription[ZT_NODE_TEXT_SIZE];
  char chToolTip[ZT_NODE_TEXT_SIZE];
  uint32_t nVisibility;
  int32_t iAccessMode;
  uint32_t nReserved;
  union {
    struct {
      int64_t nValue;
      int64_t nMin;
      int64_t nMax;
      int64_t nInc;
    } stInteger;
    struct {
      uint8_t bValue;
    } stBoolean;
    struct {
      double dValue;
      double dMin;
      double dMax;
    } stFloat;
    struct {
      char chValue[ZT_NODE_NAME_SIZE];
    } stString;
    struct {
      int64_t nAddress;
    } stRegister;
  } uValues;
  uint8_t chReserved[16];
};

// Layout of interface type 9; an enumeration with more symbolic names lists
// the first 64.
struct FeatureEnumLayout {
  uint32_t nVisibility;
  char chDescription[ZT_NODE_TEXT_SIZE];
  char chDisplayName[ZT_NODE_NAME_SIZE];
  char chName[ZT_NODE_NAME_SIZE];
  char chToolTip[ZT_NODE_TEXT_SIZE];
  uint32_t nSymbolicCount;
  char chCurrentSymbolic[ZT_NODE_NAME_SIZE];
  char chSymbolics[ZT_FEATURE_SYMBOLICS_MAX][ZT_NODE_NAME_SIZE];
  int32_t iAccessMode;
  int64_t nCurrentValue;
  uint8_t chReserved[16];
};

// Layout of interface type 11.
struct FeaturePortLayout {
  uint32_t nVisibility;
  char chDescription[ZT_NODE_TEXT_SIZE];
  char chDisplayName[ZT_NODE_NAME_SIZE];
  char chName[ZT_NODE_NAME_SIZE];
  char chToolTip[ZT_NODE_TEXT_SIZE];
  int32_t iAccessMode;
  uint8_t chReserved[16];
};

// A feature with its values. The caller may pass just the layout of the
// interface type concerned: the operations touch no byte beyond it.
union FeatureRecord {
  FeatureValueLayout stValue;
  FeatureNamedLayout stNamed;
  FeatureEnumLayout stEnum;
  FeaturePortLayout stPort;
};

// Called after XML_UpdateNodeFeature wrote an integer or boolean, with the
// record written and the features that the node lists as its invalidators.
typedef void (*FeatureChangeCallback)(uint32_t nInterfaceType, FeatureRecord *pFeature, NodeList *pInvalidated,
                                      void *pUser);

// The Camera Link protocol folder: the one stored by
// SetGenICamCLProtocolFolder when not empty, else the environment variable
// ZTCAM_GENICAM_CLPROTOCOL without one trailing slash or backslash. Throws a
// GenICam RuntimeException when neither is set.
GenICam_3_0::gcstring GetGenICamCLProtocolFolder();
// The same as a code: 0 with the folder, or -10105 when neither is set.
int GetGenICamCLProtocolFolder(GenICam_3_0::gcstring &strFolder);
