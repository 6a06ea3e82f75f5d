/*
 * Counts readers and flags a single writer under one mutex; a writer raises its flag before
 * waiting for the count to reach zero, which holds new readers back, and on leaving wakes waiting
 * readers and writers alike.
 */
#include "DataStreamLayer/AccessGate.h"

void CAccessGate::EnterReader() {
  std::unique_lock<std::mutex> lock(m_mtx);
  m_cvWriterDone.wait(lock, [this] { return !m_bWriterActive; });
  ++m_nReaders;
}

void CAccessGate::LeaveReader() {
  std::lock_guard<std::mutex> lock(m_mtx);
  if (m_nReaders == 0) return;
  --m_nReaders;
  if (m_bWriterActive && m_nReaders == 0) m_cvReadersGone.notify_one();
}

void CAccessGate::EnterWriter() {
  std::unique_lock<std::mutex> lock(m_mtx);
  m_cvWriterDone.wait(lock, [this] { return !m_bWriterActive; });
  m_bWriterActive = true;
  m_cvReadersGone.wait(lock, [this] { return m_nReaders == 0; });
}

void CAccessGate::LeaveWriter() {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_bWriterActive = false;
  m_cvWriterDone.notify_all();
}
