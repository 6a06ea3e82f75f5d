// Fixture of the card library tests: an emulated "/dev/" behind the
// library's system-call seam, and the library started and stopped per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CardEmulator/EmuBackend.h"
#include "LibLightController/LibLightController.h"

class CCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pBackend = std::make_unique<CEmuBackend>();
    m_pBackend->Install();
    LibLC_Init();
  }
  void TearDown() override {
    LibLC_DeInit();
    m_pBackend.reset();
  }
  std::shared_ptr<CEmuCard> AddCard(const std::string &strName, uint32_t nPorts = 4, uint32_t nLocation = 0x300) {
    EMU_CARD_CONFIG stConfig;
    stConfig.strNodeName = strName;
    stConfig.nPortCount = nPorts;
    stConfig.nPciLocation = nLocation;
    return m_pBackend->AddCard(stConfig);
  }
  std::shared_ptr<CEmuCard> AddCard(const EMU_CARD_CONFIG &stConfig) { return m_pBackend->AddCard(stConfig); }

  std::unique_ptr<CEmuBackend> m_pBackend;
};

// Owned contexts of one opened card, its port and a channel, released in
// the order the library requires.
struct CCardChannel {
  DEVICE_CONTEXT *pstDevice = nullptr;
  PORT_CONTEXT *pstPort = nullptr;
  CHANNEL_CONTEXT *pstChannel = nullptr;

  bool Open(const DEVICE_INFO *pstInfo, uint32_t nPort) {
    pstDevice = LibLC_OpenDevice(pstInfo);
    if (pstDevice == nullptr) return false;
    pstPort = LibLC_InitPort(pstDevice, nPort);
    if (pstPort == nullptr) return false;
    pstChannel = LibLC_InitChannel(pstPort);
    return pstChannel != nullptr;
  }
  ~CCardChannel() {
    if (pstChannel != nullptr) LibLC_FreeChannel(pstChannel);
    if (pstPort != nullptr) LibLC_DeInitPort(pstPort);
    if (pstDevice != nullptr) LibLC_CloseDevice(pstDevice);
  }
};
