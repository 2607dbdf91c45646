// Test helpers for the synchronisation tests: a private state root and lock folder, and a
// handle that closes itself.
#pragma once

#include <gtest/gtest.h>

#include <platform/win32/handleapi.h>

#include "tempstateroot.h"

// The synchronisation tests need only the private state root and lock folder.
using TempStateTest = TempStateRoot;

struct Owned {
  HANDLE h = nullptr;
  Owned(HANDLE handle = nullptr) : h(handle) {}  // NOLINT: implicit on purpose
  ~Owned() {
    if (h) CloseHandle(h);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  operator HANDLE() const { return h; }  // NOLINT
};
