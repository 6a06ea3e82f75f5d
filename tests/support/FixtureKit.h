// Writes a virtual-camera and frame-grabber setup for tests: the two INI
// files and, per device, its folder with description, register files and
// (cameras) image folders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zt_fixture {

using KeyList = std::vector<std::pair<std::string, std::string>>;

// The files of one camera or frame grabber, in "<root>/Cameras/<serial>/" or
// "<root>/FrameGrabber/<serial>/".
struct DeviceFiles {
  bool bWrite = true;  // false: no folder at all
  bool bWriteXml = true;
  std::string strXml = "<RegisterDescription/>";  // "<model>.xml"
  bool bWriteRegFiles = true;
  std::map<uint32_t, uint32_t> mapIntRegs;     // "<model>_regfile.dat", lines "%x %u\r\n"
  std::map<uint32_t, std::string> mapStrRegs;  // "<model>_strRegFile.dat", lines "%x %s\r\n"
  // Cameras only: files of the image folders "Mono8", "RGB24", "Bayer8" and
  // "Chunk" (each folder is made, empty when not named here).
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> mapImages;
};

struct CameraSpec {
  std::string strSection;  // the serial number when empty
  std::string strSerial;
  std::string strModel;
  uint32_t nTLayerType = 1;
  std::string strInterfaceID;  // the frame grabber, for types 0x40 to 0x200
  bool bOffLine = false;
  bool bConnect = false;
  // Texts of the part that the type selects; empty ones are written empty.
  std::string strUserDefinedName;
  std::string strManufacturerName;  // GigE and USB3
  std::string strVendorName;        // USB3 and frame-grabber cameras
  std::string strDeviceVersion;
  std::string strManufacturerInfo;  // GigE: chManufacturerSpecificInfo; grabber: chManufacturerInfo
  std::string strDeviceID;          // frame-grabber cameras
  std::string strFamilyName;        // USB3
  std::string strDeviceGUID;        // USB3
  // Further keys, written after the ones above (numbers as the INI holds them).
  KeyList vecExtraKeys;
  DeviceFiles files;
};

struct FrameGrabberSpec {
  std::string strSection;  // "FG<n>" when empty
  std::string strInterfaceID;
  std::string strSerial;
  std::string strModel;
  uint32_t nTLayerType = 8;  // 1 GigE, 4 Camera Link, 8 CoaXPress, 16 XoF
  bool bOffLine = false;
  std::string strManufacturer;
  std::string strDeviceVersion;
  std::string strUserDefinedName;
  KeyList vecExtraKeys;
  DeviceFiles files;  // image folders are not made for frame grabbers
};

// A camera with the given serial, type and (for cameras on a frame grabber)
// grabber ID; the model is "Model<serial>".
inline CameraSpec MakeCamera(const std::string &strSerial, uint32_t nType, const std::string &strInterfaceID = "") {
  CameraSpec cam;
  cam.strSerial = strSerial;
  cam.strModel = "Model" + strSerial;
  cam.nTLayerType = nType;
  cam.strInterfaceID = strInterfaceID;
  return cam;
}

// A frame grabber with the given ID and type; serial "S<ID>", model "M<ID>".
inline FrameGrabberSpec MakeFrameGrabber(const std::string &strID, uint32_t nType) {
  FrameGrabberSpec fg;
  fg.strInterfaceID = strID;
  fg.strSerial = "S" + strID;
  fg.strModel = "M" + strID;
  fg.nTLayerType = nType;
  return fg;
}

class CFixtureKit {
 public:
  // The two base folders, e.g. "/var/tmp/VirtualCamera" and
  // "/var/tmp/VirtualFrameGrabber"; made when missing.
  CFixtureKit(std::string strCameraRoot, std::string strGrabberRoot);

  CFixtureKit &AddCamera(CameraSpec spec);
  CFixtureKit &AddFrameGrabber(FrameGrabberSpec spec);
  // Keys of the "Global" section written first in both files.
  CFixtureKit &SetGlobalKeys(KeyList vecKeys);

  // Writes both INI files (replacing them) and every device folder. The
  // folders of devices whose serial number or model name is not a plain file
  // name are not made. False when a file cannot be written.
  bool Write() const;

  std::string CameraIniPath() const { return m_strCameraRoot + "/VirtualCameraConfig.ini"; }
  std::string GrabberIniPath() const { return m_strGrabberRoot + "/VirtualFrameGrabberConfig.ini"; }
  std::string CameraFolder(const std::string &strSerial) const { return m_strCameraRoot + "/Cameras/" + strSerial; }
  std::string GrabberFolder(const std::string &strSerial) const {
    return m_strGrabberRoot + "/FrameGrabber/" + strSerial;
  }

  // The INI texts Write() puts into the two files.
  std::string CameraIniText() const;
  std::string GrabberIniText() const;

 private:
  std::string m_strCameraRoot;
  std::string m_strGrabberRoot;
  std::vector<CameraSpec> m_vecCameras;
  std::vector<FrameGrabberSpec> m_vecGrabbers;
  KeyList m_vecGlobalKeys;
};

// A folder under /tmp that is removed with the object.
class CTempFolder {
 public:
  CTempFolder();
  ~CTempFolder();
  CTempFolder(const CTempFolder &) = delete;
  CTempFolder &operator=(const CTempFolder &) = delete;
  const std::string &Path() const { return m_strPath; }

 private:
  std::string m_strPath;
};

// Whole-file helpers.
bool WriteFile(const std::string &strPath, const std::string &strText);
std::string ReadFile(const std::string &strPath);

}  // namespace zt_fixture
