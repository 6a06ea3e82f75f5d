// EventKill and the register ports' bounds at the exports, over the shipped
// sample setup in a private /var/tmp.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestConsumer.h"

namespace {

using namespace zt_consumer;
using namespace std::chrono_literals;

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InPrivateMountNamespace()) GTEST_SKIP() << "runs only through the private-namespace runner";
    ASSERT_TRUE(InstallSampleSetup(ZT_SAMPLE_SETUP_DIR));
    ASSERT_TRUE(m_lib.Load(ZT_VIR_LIBRARY)) << dlerror();
    ASSERT_EQ(m_lib.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.TLOpen(&m_hTL), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    if (m_lib.GCCloseLib != nullptr) m_lib.GCCloseLib();
  }
  // Opens the camera by its known IDs and answers its port.
  PORT_HANDLE OpenCamera(const char *pIface, const char *pSerial) {
    IF_HANDLE hIface = OpenInterface(pIface);
    DEV_HANDLE hDevice = nullptr;
    if (hIface == nullptr || m_lib.IFOpenDevice(hIface, pSerial, DEVICE_ACCESS_CONTROL, &hDevice) != GC_ERR_SUCCESS)
      return nullptr;
    m_hDevice = hDevice;
    PORT_HANDLE hPort = nullptr;
    return m_lib.DevGetPort(hDevice, &hPort) == GC_ERR_SUCCESS ? hPort : nullptr;
  }
  IF_HANDLE OpenInterface(const char *pIface) {
    IF_HANDLE hIface = nullptr;
    return m_lib.TLOpenInterface(m_hTL, pIface, &hIface) == GC_ERR_SUCCESS ? hIface : nullptr;
  }
  std::vector<uint8_t> Read(PORT_HANDLE hPort, uint64_t iAddress, size_t nSize) {
    std::vector<uint8_t> vecData(nSize, 0xAA);
    size_t nDone = nSize;
    EXPECT_EQ(m_lib.GCReadPort(hPort, iAddress, vecData.data(), &nDone), GC_ERR_SUCCESS);
    return vecData;
  }
  GC_ERROR Write(PORT_HANDLE hPort, uint64_t iAddress, const std::vector<uint8_t> &vecData) {
    size_t nSize = vecData.size();
    return m_lib.GCWritePort(hPort, iAddress, vecData.data(), &nSize);
  }

  CProducer m_lib;
  TL_HANDLE m_hTL = nullptr;
  DEV_HANDLE m_hDevice = nullptr;
};

// ---- EventKill ----

class EventKill : public Exports {
 protected:
  // The USB3 camera waiting for software triggers, acquiring into two
  // buffers, with its new-buffer event registered.
  void SetUp() override {
    Exports::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_hPort = OpenCamera("Virtual USB3 Vision", "ZU324B0042");
    ASSERT_NE(m_hPort, nullptr);
    ASSERT_EQ(Write(m_hPort, 0x30840, {1, 0, 0, 0}), GC_ERR_SUCCESS);  // TriggerMode On
    ASSERT_EQ(Write(m_hPort, 0x308D8, {7, 0, 0, 0}), GC_ERR_SUCCESS);  // TriggerSource Software
    ASSERT_EQ(m_lib.DevOpenDataStream(m_hDevice, "Stream0", &m_hStream), GC_ERR_SUCCESS);
    for (int i = 0; i < 2; ++i) {
      BUFFER_HANDLE hBuffer = nullptr;
      ASSERT_EQ(m_lib.DSAllocAndAnnounceBuffer(m_hStream, 512 * 384, nullptr, &hBuffer), GC_ERR_SUCCESS);
      ASSERT_EQ(m_lib.DSQueueBuffer(m_hStream, hBuffer), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(m_lib.GCRegisterEvent(m_hStream, EVENT_NEW_BUFFER, &m_hEvent), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.DSStartAcquisition(m_hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  }
  GC_ERROR Wait(uint64_t nTimeoutMs) {
    EVENT_NEW_BUFFER_DATA stData = {};
    size_t nSize = sizeof(stData);
    return m_lib.EventGetData(m_hEvent, &stData, &nSize, nTimeoutMs);
  }
  // Triggers one frame and waits until it waits for delivery.
  void TriggerOneFrame() {
    ASSERT_EQ(Write(m_hPort, 0x30880, {1, 0, 0, 0}), GC_ERR_SUCCESS);
    for (int i = 0; i < 500; ++i) {
      uint64_t nAwaiting = 0;
      size_t nSize = sizeof(nAwaiting);
      INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
      ASSERT_EQ(m_lib.DSGetInfo(m_hStream, STREAM_INFO_NUM_AWAIT_DELIVERY, &iType, &nAwaiting, &nSize), GC_ERR_SUCCESS);
      if (nAwaiting > 0) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "no frame after the trigger";
  }

  PORT_HANDLE m_hPort = nullptr;
  DS_HANDLE m_hStream = nullptr;
  EVENT_HANDLE m_hEvent = nullptr;
};

// A kill while a thread waits without limit ends that wait with -1012; the
// next call waits again.
TEST_F(EventKill, EndsAWaitingCall) {
  GC_ERROR nWaiter = GC_ERR_SUCCESS;
  std::thread waiter([&] { nWaiter = Wait(GENTL_INFINITE); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(m_lib.EventKill(m_hEvent), GC_ERR_SUCCESS);
  waiter.join();
  EXPECT_EQ(nWaiter, GC_ERR_ABORT);
  EXPECT_EQ(Wait(100), GC_ERR_TIMEOUT);
}

// A kill that finds no waiter ends the next call that would block at once,
// also after a stop; kills do not add up.
TEST_F(EventKill, WithoutWaiterIsKeptForTheNextBlockingCall) {
  EXPECT_EQ(m_lib.EventKill(m_hEvent), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.EventKill(m_hEvent), GC_ERR_SUCCESS);
  EXPECT_EQ(Wait(60000), GC_ERR_ABORT);
  EXPECT_EQ(Wait(100), GC_ERR_TIMEOUT);

  EXPECT_EQ(m_lib.EventKill(m_hEvent), GC_ERR_SUCCESS);
  ASSERT_EQ(m_lib.DSStopAcquisition(m_hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_EQ(Wait(60000), GC_ERR_ABORT);
  EXPECT_EQ(Wait(100), GC_ERR_TIMEOUT);
}

// A buffer already waiting is delivered before the kill is answered.
TEST_F(EventKill, DeliversAWaitingBufferFirst) {
  ASSERT_NO_FATAL_FAILURE(TriggerOneFrame());
  EXPECT_EQ(m_lib.EventKill(m_hEvent), GC_ERR_SUCCESS);
  EXPECT_EQ(Wait(60000), GC_ERR_SUCCESS);
  EXPECT_EQ(Wait(60000), GC_ERR_ABORT);
  EXPECT_EQ(Wait(100), GC_ERR_TIMEOUT);
}

// A handle that is no registered new-buffer event.
TEST_F(EventKill, AnswersInvalidHandles) {
  int nOther = 0;
  EXPECT_EQ(m_lib.EventKill(&nOther), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(m_lib.EventKill(nullptr), GC_ERR_INVALID_HANDLE);
  ASSERT_EQ(m_lib.DSStopAcquisition(m_hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  ASSERT_EQ(m_lib.GCUnregisterEvent(m_hStream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.EventKill(m_hEvent), GC_ERR_INVALID_HANDLE);
}

// ---- Register ports ----

// One register of each port kind: a camera of each byte order and the frame
// grabber.
struct PortCase {
  const char *pName;
  const char *pIface;
  const char *pSerial;  // null: the interface's own port
  uint64_t iModelName;
  const char *pModelName;
  uint64_t iInteger;
};

// A short name that stays the same in every build (ctest names carry it).
void PrintTo(const PortCase &c, std::ostream *pOut) { *pOut << c.pName; }

const PortCase kPorts[] = {
    {"USB3 camera", "Virtual USB3 Vision", "ZU324B0042", 0x44, "ZT-U3M512", 0x30110},
    {"GigE camera", "Virtual GigE Vision", "ZGE24A0017", 0x68, "ZT-GE640C", 0x30110},
    {"CoaXPress camera", "ZTFG-CXP-FG24C0005", "ZCX24C0101", 0x2020, "ZT-CX640C", 0x30110},
    {"frame grabber", "ZTFG-CXP-FG24C0005", nullptr, 0x44, "ZT-FGCXP4", 0x30000},
};

class PortBounds : public Exports, public ::testing::WithParamInterface<PortCase> {
 protected:
  PORT_HANDLE Open() {
    const PortCase &c = GetParam();
    return c.pSerial != nullptr ? OpenCamera(c.pIface, c.pSerial) : OpenInterface(c.pIface);
  }
};

// A huge size at a string register: the read copies the text and its
// terminator only; the write reads no further than the register's field.
TEST_P(PortBounds, StringRegistersKeepToTheirField) {
  const PortCase &c = GetParam();
  PORT_HANDLE hPort = Open();
  ASSERT_NE(hPort, nullptr);
  const std::string strModel = c.pModelName;
  std::vector<char> vecRead(strModel.size() + 8, 'x');
  size_t nSize = SIZE_MAX;
  ASSERT_EQ(m_lib.GCReadPort(hPort, c.iModelName, vecRead.data(), &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(vecRead.data(), vecRead.size()), strModel + '\0' + std::string(7, 'x'));
  // A short buffer takes as much of the text as it holds.
  char chShort[5] = {'y', 'y', 'y', 'y', 'y'};
  nSize = sizeof(chShort);
  ASSERT_EQ(m_lib.GCReadPort(hPort, c.iModelName, chShort, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(chShort, sizeof(chShort)), strModel.substr(0, 5));

  // No terminator within the field: refused, wherever the caller's size ends.
  for (size_t nBuffer : {size_t{127}, size_t{200}}) {
    std::vector<char> vecText(nBuffer, 'A');
    for (size_t nClaimed : {nBuffer, size_t{SIZE_MAX}}) {
      nSize = nClaimed;
      EXPECT_EQ(m_lib.GCWritePort(hPort, c.iModelName, vecText.data(), &nSize), GC_ERR_INVALID_PARAMETER)
          << nBuffer << " " << nClaimed;
    }
  }
  // The refused writes left the text as it was.
  std::vector<uint8_t> vecModel(strModel.begin(), strModel.end());
  vecModel.push_back(0);
  EXPECT_EQ(Read(hPort, c.iModelName, vecModel.size()), vecModel);
  // The longest text the field holds, its terminator the field's last byte.
  std::vector<char> vecLongest(126, 'B');
  vecLongest.push_back('\0');
  nSize = SIZE_MAX;
  ASSERT_EQ(m_lib.GCWritePort(hPort, c.iModelName, vecLongest.data(), &nSize), GC_ERR_SUCCESS);
  std::vector<char> vecBack(200, 'x');
  nSize = vecBack.size();
  ASSERT_EQ(m_lib.GCReadPort(hPort, c.iModelName, vecBack.data(), &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(vecBack.data()), std::string(126, 'B'));
}

// Writes of 1 to 3 bytes change exactly those bytes of the register in the
// port's byte order; a write of no bytes changes nothing and answers -1009.
TEST_P(PortBounds, ShortIntegerWritesChangeOnlyTheirBytes) {
  const PortCase &c = GetParam();
  PORT_HANDLE hPort = Open();
  ASSERT_NE(hPort, nullptr);
  std::vector<uint8_t> vecRegister = Read(hPort, c.iInteger, 4);
  const uint8_t chWritten[3] = {0x5A, 0x6B, 0x7C};
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(Write(hPort, c.iInteger, std::vector<uint8_t>(chWritten, chWritten + n)), GC_ERR_SUCCESS) << n;
    for (size_t i = 0; i < n; ++i) vecRegister[i] = chWritten[i];
    EXPECT_EQ(Read(hPort, c.iInteger, 4), vecRegister) << n << " bytes";
    EXPECT_EQ(Read(hPort, c.iInteger, n), std::vector<uint8_t>(vecRegister.begin(), vecRegister.begin() + n));
  }
  uint8_t chNothing = 0;
  size_t nSize = 0;
  EXPECT_EQ(m_lib.GCWritePort(hPort, c.iInteger, &chNothing, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(Read(hPort, c.iInteger, 4), vecRegister);
}

INSTANTIATE_TEST_SUITE_P(Ports, PortBounds, ::testing::ValuesIn(kPorts),
                         [](const ::testing::TestParamInfo<PortCase> &info) {
                           std::string strName = info.param.pName;
                           for (char &ch : strName) {
                             if (ch == ' ') ch = '_';
                           }
                           return strName;
                         });

// A 0-byte write to Width changes nothing, and the save keeps 512.
TEST_F(Exports, ZeroByteWriteIsNotSaved) {
  PORT_HANDLE hPort = OpenCamera("Virtual USB3 Vision", "ZU324B0042");
  ASSERT_NE(hPort, nullptr);
  uint8_t chNothing = 0;
  size_t nSize = 0;
  EXPECT_EQ(m_lib.GCWritePort(hPort, 0x30110, &chNothing, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_lib.GCWritePort(hPort, 0x3180C, &chNothing, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(Read(hPort, 0x30110, 4), (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00}));
  ASSERT_EQ(Write(hPort, 0x3180C, {1, 0, 0, 0}), GC_ERR_SUCCESS);
  std::ifstream file("/var/tmp/VirtualCamera/Cameras/ZU324B0042/ZT-U3M512_regfile.dat");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("\n30110 512\r\n"), std::string::npos);
}

}  // namespace
