// The camera INI carries a camera's in-use mark from one process to another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "GenTLImp/LibraryState.h"
#include "DeviceCtrl/DeviceDriver.h"
#include "Ini/IniProfile.h"
#include "DeviceCtrl/InterfaceDriver.h"
#include "TempSetup.h"

namespace {

// Runs fn in a child process that ends without running destructors (as a
// process that dies without closing its camera) and returns fn's answer.
int InChild(const std::function<int()> &fn) {
  // The answer travels through a pipe because an exit status keeps only 8 bits:
  // GC_ERR_ACCESS_DENIED, -1005, would come back as 19.
  int nPipe[2];
  if (pipe(nPipe) != 0) return -1;
  const pid_t nPid = fork();
  if (nPid == 0) {
    close(nPipe[0]);
    const int nRet = fn();
    const ssize_t nWritten = write(nPipe[1], &nRet, sizeof(nRet));
    _exit(nWritten == sizeof(nRet) ? 0 : 1);
  }
  // The parent must drop its own write end before reading. Otherwise a child that dies without
  // answering would leave the read waiting forever instead of ending it with zero bytes.
  close(nPipe[1]);
  int nRet = -1;
  // A failed fork or a short read gives -1, which matches none of the GC_ERR_ codes the tests
  // compare with.
  if (nPid < 0 || read(nPipe[0], &nRet, sizeof(nRet)) != sizeof(nRet)) nRet = -1;
  close(nPipe[0]);
  int nStatus = 0;
  // Waiting reaps the child and also means it has ended on return, so locks that end with a
  // process are gone before the caller's next step.
  if (nPid > 0) waitpid(nPid, &nStatus, 0);
  return nRet;
}

class InUseAcrossProcesses : public ::testing::Test {
 protected:
  // Refreshes the shared interface list, then lists the cameras through a short-lived driver and
  // returns the records by index. The checks are EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  std::vector<DeviceInfoRecord> Cameras() {
    EXPECT_EQ(CInterfaceDriver::UpdateInterfaceList(LibState(), nullptr), GC_ERR_SUCCESS);
    CInterfaceDriver driver;
    driver.SetBaseFolders(&LibState());
    InterfaceInfoRecord stInterface;
    EXPECT_EQ(driver.OpenInterface("Virtual GigE Vision", &stInterface), GC_ERR_SUCCESS);
    EXPECT_EQ(driver.UpdateDeviceListInner(nullptr), GC_ERR_SUCCESS);
    uint32_t nNum = 0;
    driver.GetNumDevices(&nNum);
    std::vector<DeviceInfoRecord> vecRecords(nNum);
    for (uint32_t i = 0; i < nNum; ++i) driver.GetDeviceInfo(i, &vecRecords[i]);
    return vecRecords;
  }
  // Reads the mark from the INI file itself rather than asking a driver, so a test sees what is
  // stored for other processes.
  std::string Connect(const std::string &strSection) {
    char chValue[16] = {};
    Linux_GetPrivateProfileString(strSection.c_str(), "bIsConnect", "", chValue, sizeof(chValue),
                                  m_setup.Kit().CameraIniPath().c_str());
    return chValue;
  }
  CTempSetup m_setup;
};

// Walks one camera through held, offline, abandoned and taken over. Comparing the whole INI text
// before and after each refused open shows that neither the attempt nor the destruction of the
// refused driver altered it.
TEST_F(InUseAcrossProcesses, OneProcessHoldsTheCameraAndFailedOpensChangeNothing) {
  zt_fixture::CameraSpec cam;
  cam.strSerial = "CAM1";
  cam.strModel = "M1";
  m_setup.Kit().AddCamera(cam);
  ASSERT_TRUE(m_setup.Kit().Write());
  const std::vector<DeviceInfoRecord> vecCameras = Cameras();
  ASSERT_EQ(vecCameras.size(), 1u);
  const DeviceInfoRecord stCam = vecCameras[0];
  const std::string strIni = m_setup.Kit().CameraIniPath();

  CDeviceDriver holder(&LibState());
  ASSERT_EQ(holder.OpenDevice(&stCam), GC_ERR_SUCCESS);
  const std::string strHeld = zt_fixture::ReadFile(strIni);
  EXPECT_EQ(InChild([&] { return CDeviceDriver(&LibState()).OpenDevice(&stCam); }), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(InChild([&] { return CDeviceDriver(&LibState()).OpenDevice(nullptr); }), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(zt_fixture::ReadFile(strIni), strHeld);

  ASSERT_EQ(holder.CloseDevice(), GC_ERR_SUCCESS);
  // The camera is closed first, so the refusal that follows comes from the offline flag:
  // GC_ERR_NOT_AVAILABLE rather than GC_ERR_ACCESS_DENIED.
  ASSERT_EQ(Linux_WritePrivateProfileString("CAM1", "bIsOffLine", "1", strIni.c_str()), 1);
  const std::string strOffline = zt_fixture::ReadFile(strIni);
  EXPECT_EQ(InChild([&] { return CDeviceDriver(&LibState()).OpenDevice(&stCam); }), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(zt_fixture::ReadFile(strIni), strOffline);
  ASSERT_EQ(Linux_WritePrivateProfileString("CAM1", "bIsOffLine", "0", strIni.c_str()), 1);

  // A process that ends without closing leaves the mark set, but its lock
  // went with it: the stale mark is taken over.
  EXPECT_EQ(InChild([&] {
              // Being static, the driver outlives the lambda, and _exit skips static destructors,
              // so nothing closes the camera. A plain local would be destroyed on return.
              static CDeviceDriver s_leaked(&LibState());
              return s_leaked.OpenDevice(&stCam);
            }),
            GC_ERR_SUCCESS);
  EXPECT_EQ(Connect("CAM1"), "1");
  CDeviceDriver taker(&LibState());
  // The stored mark is still 1 here, but the answer must be 0: a mark alone does not make a camera
  // count as in use.
  EXPECT_EQ(taker.IsDeviceInUse(&stCam), 0);
  EXPECT_EQ(taker.OpenDevice(&stCam), GC_ERR_SUCCESS);
  EXPECT_EQ(InChild([&] { return CDeviceDriver(&LibState()).OpenDevice(&stCam); }), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(taker.CloseDevice(), GC_ERR_SUCCESS);
  EXPECT_EQ(Connect("CAM1"), "0");
}

TEST_F(InUseAcrossProcesses, ConcurrentOpensInSeveralProcessesLoseNoMark) {
  constexpr int kProcesses = 8;
  for (int i = 0; i < kProcesses; ++i) {
    for (const char *pPrefix : {"HOLD", "TEMP"}) {
      zt_fixture::CameraSpec cam;
      // Cameras are added as HOLD0, TEMP0, HOLD1, TEMP1 and so on. The children index the list by
      // this order, so process 3 holds record 6 and cycles record 7.
      cam.strSerial = pPrefix + std::to_string(i);
      cam.strModel = "M";
      cam.files.bWrite = false;
      m_setup.Kit().AddCamera(cam);
    }
  }
  ASSERT_TRUE(m_setup.Kit().Write());
  const std::vector<DeviceInfoRecord> vecCameras = Cameras();
  ASSERT_EQ(vecCameras.size(), 2u * kProcesses);

  // Each process holds one camera and opens and closes another many times.
  std::vector<pid_t> vecChildren;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t nPid = fork();
    ASSERT_GE(nPid, 0);
    if (nPid == 0) {
      // Static so that the camera is still open when the child reaches _exit, which leaves its
      // mark at 1 for the final check.
      static CDeviceDriver s_held(&LibState());
      bool bOk = s_held.OpenDevice(&vecCameras[2 * i]) == GC_ERR_SUCCESS;
      // Eight processes doing 20 rounds make 160 open and close pairs, all on marks in the same
      // INI file.
      for (int k = 0; k < 20 && bOk; ++k) {
        CDeviceDriver temp(&LibState());
        bOk = temp.OpenDevice(&vecCameras[2 * i + 1]) == GC_ERR_SUCCESS && temp.CloseDevice() == GC_ERR_SUCCESS;
      }
      // The child reports by exit code, since a gtest failure recorded in its copy of the process
      // would never reach the parent.
      _exit(bOk ? 0 : 1);
    }
    vecChildren.push_back(nPid);
  }
  for (pid_t nPid : vecChildren) {
    int nStatus = 0;
    ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
  }
  for (int i = 0; i < kProcesses; ++i) {
    // If a process wrote back an outdated copy of the file, another's change would vanish: a HOLD
    // mark could fall to 0 or a TEMP mark return to 1.
    EXPECT_EQ(Connect("HOLD" + std::to_string(i)), "1") << i;
    EXPECT_EQ(Connect("TEMP" + std::to_string(i)), "0") << i;
  }
}

}  // namespace
