// The file sink: UTF-16LE lines with CR LF ends, moved aside to "<name>_old<ext>" once the
// file grows past its limit; every process writing one file is serialised by a named mutex.
// A record is "date TAB time TAB level TAB thread TAB text"; the second and later lines of a
// multi-line text start with a TAB, so that they never look like a record of their own.
#pragma once

#include <kutilitylib/klock.h>
#include <kutilitylib/klogbase.h>

class CKFileLog final : public CKLogBase {
 public:
  CKFileLog() = default;
  ~CKFileLog();
  CKFileLog(const CKFileLog&) = delete;
  CKFileLog& operator=(const CKFileLog&) = delete;

  // Opens the mutex named after the file's path.
  void Init() override;
  // Acts when the configured level reaches `level` and a path is set, or when forced.
  void Log(int level, const CStringW& text, bool force) override;
  void SetConfig(const CKLogConfig& config) override;
  // The path is not looked at.
  bool IsDebugging() override;

  // "<folder><name without extension>_old<extension>".
  static CStringW GetOldFilePath(const CStringW& path);

 private:
  CKMutexLock m_mutex;
};
