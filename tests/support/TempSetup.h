// A virtual-hardware setup in a temporary folder, with the producer's base
// folders pointed at it (for tests that link the producer's core).
#pragma once

#include <string>

#include "FixtureKit.h"
#include "GenTLImp/LibraryState.h"

class CTempSetup {
 public:
  CTempSetup()
      : m_strCameraRoot(m_folder.Path() + "/VirtualCamera"),
        m_strGrabberRoot(m_folder.Path() + "/VirtualFrameGrabber"),
        m_kit(m_strCameraRoot, m_strGrabberRoot) {
    ZT_VIR_PresetBaseDirectories(m_strCameraRoot.c_str(), m_strGrabberRoot.c_str());
  }
  zt_fixture::CFixtureKit &Kit() { return m_kit; }
  const std::string &CameraRoot() const { return m_strCameraRoot; }
  const std::string &GrabberRoot() const { return m_strGrabberRoot; }

 private:
  zt_fixture::CTempFolder m_folder;
  std::string m_strCameraRoot;
  std::string m_strGrabberRoot;
  zt_fixture::CFixtureKit m_kit;
};
