// The two base folders of the virtual hardware and their INI files. The
// library fixes them at GCInitLib and hands them down the module tree at
// Init: transport layer, interfaces, cameras, streams and their drivers read
// them from their parent, never from the library's state.
#pragma once

#include "Files/VirtualSetup.h"
#include "VurRuntime.h"

enum { ZT_PATH_SIZE = 260 };

struct CBaseFolders {
  char m_chCameraDir[ZT_PATH_SIZE] = {};
  char m_chCameraIni[ZT_PATH_SIZE] = {};
  char m_chFrameGrabberDir[ZT_PATH_SIZE] = {};
  char m_chFrameGrabberIni[ZT_PATH_SIZE] = {};

  // Sets the folders that are given (null keeps one) and the INI paths in them.
  void Set(const char *pCameraDir, const char *pFrameGrabberDir) {
    if (pCameraDir != nullptr) {
      VUR_STRCPY_S(m_chCameraDir, sizeof(m_chCameraDir), pCameraDir);
      VUR_SPRINTF_S(m_chCameraIni, sizeof(m_chCameraIni), "%s/%s", m_chCameraDir, ZT_CAMERA_INI_NAME);
    }
    if (pFrameGrabberDir != nullptr) {
      VUR_STRCPY_S(m_chFrameGrabberDir, sizeof(m_chFrameGrabberDir), pFrameGrabberDir);
      VUR_SPRINTF_S(m_chFrameGrabberIni, sizeof(m_chFrameGrabberIni), "%s/%s", m_chFrameGrabberDir,
                    ZT_GRABBER_INI_NAME);
    }
  }
};

// Paths of folders not handed down: empty, so every file look-up fails.
inline const CBaseFolders &NoBaseFolders() {
  static const CBaseFolders s_None;
  return s_None;
}
