// The fixture kit writes the files the producer reads, in their formats.
#include <gtest/gtest.h>

#include <filesystem>

#include "FixtureKit.h"

namespace {

// Builds one kit with two cameras and a grabber, writes it once, then compares the results on disk
// byte for byte.
TEST(FixtureKit, WritesTheIniFilesAndDeviceFolders) {
  zt_fixture::CTempFolder folder;
  zt_fixture::CFixtureKit kit(folder.Path() + "/cam", folder.Path() + "/fg");
  zt_fixture::CameraSpec cam;
  cam.strSerial = "CAM1";
  cam.strModel = "M1";
  cam.nTLayerType = 0x100;
  cam.strInterfaceID = "FG1";
  cam.strDeviceID = "Dev1";
  cam.files.strXml = "<x/>";
  cam.files.mapIntRegs = {{0x100, 1}, {0x30840, 4294967295u}};
  cam.files.mapStrRegs = {{0x20C0, "User Name"}};
  cam.files.mapImages["Mono8"] = {{"a.bmp", "BM"}};
  zt_fixture::CameraSpec hostile;
  hostile.strSerial = "../escape";
  hostile.strModel = "M";
  zt_fixture::FrameGrabberSpec fg;
  fg.strInterfaceID = "FG1";
  fg.strSerial = "SFG";
  fg.strModel = "MFG";
  // Write still has to return true with the serial ../escape in the kit, and the check below
  // expects no cam/escape directory from it.
  kit.AddCamera(cam).AddCamera(hostile).AddFrameGrabber(fg).SetGlobalKeys({{"nVersion", "1"}});
  ASSERT_TRUE(kit.Write());

  const std::string strCam = kit.CameraFolder("CAM1");
  EXPECT_EQ(zt_fixture::ReadFile(strCam + "/M1.xml"), "<x/>");
  // Addresses are hex without a prefix and values are unsigned decimal, so 0x30840 with the
  // largest 32-bit value becomes "30840 4294967295", not "30840 -1". Lines end in CRLF.
  EXPECT_EQ(zt_fixture::ReadFile(strCam + "/M1_regfile.dat"), "100 1\r\n30840 4294967295\r\n");
  EXPECT_EQ(zt_fixture::ReadFile(strCam + "/M1_strRegFile.dat"), "20c0 User Name\r\n");
  EXPECT_EQ(zt_fixture::ReadFile(strCam + "/Mono8/a.bmp"), "BM");
  for (const char *pFolder : {"RGB24", "Bayer8", "Chunk"})
    EXPECT_TRUE(std::filesystem::is_directory(strCam + "/" + pFolder)) << pFolder;
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/cam/escape"));
  // No registers were set for this grabber, yet its register file must exist.
  EXPECT_TRUE(std::filesystem::exists(kit.GrabberFolder("SFG") + "/MFG_regfile.dat"));

  const std::string strIni = zt_fixture::ReadFile(kit.CameraIniPath());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // layer type 0x100 is stored as hex digits, "100".
  EXPECT_EQ(strIni.rfind("[Global]\nnVersion=1\n[CAM1]\nbIsOffLine=0\nbIsConnect=0\nnTLayerType=100\n", 0), 0u)
      << strIni;
  EXPECT_NE(strIni.find("chDeviceID=Dev1\n"), std::string::npos);
  EXPECT_NE(zt_fixture::ReadFile(kit.GrabberIniPath()).find("[FG1]\nbIsOffLine=0\nchInterfaceID=FG1\n"),
            std::string::npos);
}

}  // namespace
