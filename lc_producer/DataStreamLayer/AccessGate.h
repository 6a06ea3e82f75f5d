// Reader/writer gate: readers run together; a writer waits for the readers
// inside to leave and keeps new readers out meanwhile (writers are not
// starved). The mutex is never held while the guarded work runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CAccessGate {
 public:
  void EnterReader();
  void LeaveReader();
  void EnterWriter();
  void LeaveWriter();

 private:
  std::mutex m_mtx;
  std::condition_variable m_cvWriterDone;
  std::condition_variable m_cvReadersGone;
  uint32_t m_nReaders = 0;
  bool m_bWriterActive = false;
};

// Scope guards of the gate.
class CGateReader {
 public:
  explicit CGateReader(CAccessGate &gate) : m_gate(gate) { m_gate.EnterReader(); }
  ~CGateReader() { m_gate.LeaveReader(); }
  CGateReader(const CGateReader &) = delete;
  CGateReader &operator=(const CGateReader &) = delete;

 private:
  CAccessGate &m_gate;
};

class CGateWriter {
 public:
  explicit CGateWriter(CAccessGate &gate) : m_gate(gate) { m_gate.EnterWriter(); }
  ~CGateWriter() { m_gate.LeaveWriter(); }
  CGateWriter(const CGateWriter &) = delete;
  CGateWriter &operator=(const CGateWriter &) = delete;

 private:
  CAccessGate &m_gate;
};
