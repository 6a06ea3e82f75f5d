/*
 * Builds folder trees that describe cameras and frame grabbers for tests. The add and set methods
 * only collect specs in memory and return the kit for chaining; nothing reaches the disk until
 * Write. Write creates both root folders, stores one ini text for each, then writes the device
 * folders, and stops with false at the first failure, leaving what was already written. A
 * temporary-folder class supplies a unique place and removes the whole tree when it is destroyed.
 */
#include "FixtureKit.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zt_fixture {

namespace {

namespace fs = std::filesystem;

// Tells whether a name can serve as a single path component. Two dots in a row are refused
// anywhere, so "cam..1" fails as well as "..".
bool IsPlainName(const std::string &strName) {
  if (strName.empty() || strName.find("..") != std::string::npos) return false;
  // Taken as unsigned char, so bytes from 0x80 up, as in UTF-8 names, are not negative and do not
  // count as control characters.
  for (unsigned char ch : strName) {
    if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F) return false;
  }
  return true;
}

// Lower-case digits without a prefix: 0x40 becomes "40".
std::string Hex(uint32_t nValue) {
  char chText[16];
  std::snprintf(chText, sizeof(chText), "%x", nValue);
  return chText;
}

// Nothing is escaped, so a value containing a line break would continue as a separate line.
void AddKey(std::ostringstream &out, const std::string &strKey, const std::string &strValue) {
  out << strKey << '=' << strValue << '\n';
}

void AddSection(std::ostringstream &out, const std::string &strName) { out << '[' << strName << "]\n"; }

// Writes the files of one device, all named after its model, for example "M1.xml" and
// "M1_regfile.dat" for model "M1". Returns false at the first failure.
bool WriteDeviceFolder(const std::string &strFolder, const std::string &strModel, const DeviceFiles &files,
                       bool bImageFolders) {
  // With an error code, create_directories reports failure instead of throwing; a folder that
  // already exists is no error.
  std::error_code ec;
  fs::create_directories(strFolder, ec);
  if (ec) return false;
  const std::string strBase = strFolder + "/" + strModel;
  if (files.bWriteXml && !WriteFile(strBase + ".xml", files.strXml)) return false;
  if (files.bWriteRegFiles) {
    std::string strInt;
    for (const auto &entry : files.mapIntRegs) {
      char chLine[64];
      // The address is hexadecimal but the value decimal: address 0x10 with value 255 gives "10
      // 255".
      std::snprintf(chLine, sizeof(chLine), "%x %u\r\n", entry.first, entry.second);
      strInt += chLine;
    }
    std::string strStr;
    for (const auto &entry : files.mapStrRegs) strStr += Hex(entry.first) + " " + entry.second + "\r\n";
    if (!WriteFile(strBase + "_regfile.dat", strInt) || !WriteFile(strBase + "_strRegFile.dat", strStr)) return false;
  }
  if (!bImageFolders) return true;
  // All four folders are created even without images. Entries of mapImages under another name are
  // not written.
  for (const char *pFolder : {"Mono8", "RGB24", "Bayer8", "Chunk"}) {
    const std::string strImages = strFolder + "/" + pFolder;
    fs::create_directories(strImages, ec);
    if (ec) return false;
    const auto it = files.mapImages.find(pFolder);
    if (it == files.mapImages.end()) continue;
    for (const auto &file : it->second) {
      if (!WriteFile(strImages + "/" + file.first, file.second)) return false;
    }
  }
  return true;
}

}  // namespace

CFixtureKit::CFixtureKit(std::string strCameraRoot, std::string strGrabberRoot)
    : m_strCameraRoot(std::move(strCameraRoot)), m_strGrabberRoot(std::move(strGrabberRoot)) {}

CFixtureKit &CFixtureKit::AddCamera(CameraSpec spec) {
  m_vecCameras.push_back(std::move(spec));
  return *this;
}

CFixtureKit &CFixtureKit::AddFrameGrabber(FrameGrabberSpec spec) {
  m_vecGrabbers.push_back(std::move(spec));
  return *this;
}

// Replaces the earlier list instead of adding to it. The keys go into the Global section of both
// ini texts.
CFixtureKit &CFixtureKit::SetGlobalKeys(KeyList vecKeys) {
  m_vecGlobalKeys = std::move(vecKeys);
  return *this;
}

std::string CFixtureKit::CameraIniText() const {
  std::ostringstream out;
  AddSection(out, "Global");
  for (const auto &key : m_vecGlobalKeys) AddKey(out, key.first, key.second);
  for (const CameraSpec &cam : m_vecCameras) {
    // A camera without a section name of its own is listed under its serial number.
    AddSection(out, cam.strSection.empty() ? cam.strSerial : cam.strSection);
    AddKey(out, "bIsOffLine", cam.bOffLine ? "1" : "0");
    AddKey(out, "bIsConnect", cam.bConnect ? "1" : "0");
    AddKey(out, "nTLayerType", Hex(cam.nTLayerType));
    AddKey(out, "chInterfaceID", cam.strInterfaceID);
    // The type value selects which identification keys are written: 0x1 and 0x40 share one set,
    // 0x4 has its own, and all other values take the last branch.
    const bool bGigE = cam.nTLayerType == 0x1 || cam.nTLayerType == 0x40;
    const bool bUsb3 = cam.nTLayerType == 0x4;
    AddKey(out, "chSerialNumber", cam.strSerial);
    AddKey(out, "chModelName", cam.strModel);
    AddKey(out, "chUserDefinedName", cam.strUserDefinedName);
    AddKey(out, "chDeviceVersion", cam.strDeviceVersion);
    if (bGigE) {
      AddKey(out, "chManufacturerName", cam.strManufacturerName);
      // The same field appears under the key chManufacturerInfo in the last branch, and not at all
      // for type 0x4.
      AddKey(out, "chManufacturerSpecificInfo", cam.strManufacturerInfo);
    } else if (bUsb3) {
      AddKey(out, "chManufacturerName", cam.strManufacturerName);
      AddKey(out, "chVendorName", cam.strVendorName);
      AddKey(out, "chFamilyName", cam.strFamilyName);
      AddKey(out, "chDeviceGUID", cam.strDeviceGUID);
    } else {
      AddKey(out, "chVendorName", cam.strVendorName);
      AddKey(out, "chManufacturerInfo", cam.strManufacturerInfo);
      AddKey(out, "chDeviceID", cam.strDeviceID);
    }
    // Written last and without a check for repeats, so an extra key that is already present
    // appears twice in the section.
    for (const auto &key : cam.vecExtraKeys) AddKey(out, key.first, key.second);
  }
  return out.str();
}

std::string CFixtureKit::GrabberIniText() const {
  std::ostringstream out;
  AddSection(out, "Global");
  for (const auto &key : m_vecGlobalKeys) AddKey(out, key.first, key.second);
  for (size_t i = 0; i < m_vecGrabbers.size(); ++i) {
    const FrameGrabberSpec &fg = m_vecGrabbers[i];
    // The default name uses the position among all grabbers, counted from 1: an unnamed second
    // grabber is FG2 even if the first has its own name.
    AddSection(out, fg.strSection.empty() ? "FG" + std::to_string(i + 1) : fg.strSection);
    AddKey(out, "bIsOffLine", fg.bOffLine ? "1" : "0");
    AddKey(out, "chInterfaceID", fg.strInterfaceID);
    AddKey(out, "chSerialNumber", fg.strSerial);
    AddKey(out, "chModelName", fg.strModel);
    AddKey(out, "chManufacturer", fg.strManufacturer);
    AddKey(out, "chDeviceVersion", fg.strDeviceVersion);
    AddKey(out, "chUserDefinedName", fg.strUserDefinedName);
    AddKey(out, "nTLayerType", Hex(fg.nTLayerType));
    for (const auto &key : fg.vecExtraKeys) AddKey(out, key.first, key.second);
  }
  return out.str();
}

bool CFixtureKit::Write() const {
  std::error_code ec;
  fs::create_directories(m_strCameraRoot, ec);
  if (ec) return false;
  fs::create_directories(m_strGrabberRoot, ec);
  if (ec) return false;
  // Both ini files are written even when no device was added; they then hold just the Global
  // section.
  if (!WriteFile(CameraIniPath(), CameraIniText()) || !WriteFile(GrabberIniPath(), GrabberIniText())) return false;
  for (const CameraSpec &cam : m_vecCameras) {
    // A skipped camera is no failure and stays listed in the ini file. A serial such as "../x"
    // therefore appears in the text but creates no folder.
    if (!cam.files.bWrite || !IsPlainName(cam.strSerial) || !IsPlainName(cam.strModel)) continue;
    if (!WriteDeviceFolder(CameraFolder(cam.strSerial), cam.strModel, cam.files, true)) return false;
  }
  for (const FrameGrabberSpec &fg : m_vecGrabbers) {
    if (!fg.files.bWrite || !IsPlainName(fg.strSerial) || !IsPlainName(fg.strModel)) continue;
    // The last argument is false because grabbers get no image folders.
    if (!WriteDeviceFolder(GrabberFolder(fg.strSerial), fg.strModel, fg.files, false)) return false;
  }
  return true;
}

CTempFolder::CTempFolder() {
  char chTemplate[] = "/tmp/zt_fixture_XXXXXX";
  // mkdtemp fills in the X characters in place. If it fails, the path stays empty and the
  // destructor removes nothing.
  if (mkdtemp(chTemplate) != nullptr) m_strPath = chTemplate;
}

CTempFolder::~CTempFolder() {
  if (m_strPath.empty()) return;
  // Takes the error and drops it, since a destructor must not throw.
  std::error_code ec;
  fs::remove_all(m_strPath, ec);
}

bool WriteFile(const std::string &strPath, const std::string &strText) {
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out << strText;
  // Closing flushes the buffer, so a write error that shows up only then is still seen by the
  // check below.
  out.close();
  return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// line ends as stored.
std::string ReadFile(const std::string &strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace zt_fixture
