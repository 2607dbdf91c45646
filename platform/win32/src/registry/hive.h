// One hive and its cache.  A file-backed hive re-reads its file whenever the file changed
// (another process wrote it, or $KPLATFORM_ROOT now points elsewhere) and writes every change
// as a read-modify-write of the current file under a cross-process lock, atomically.
#pragma once

#include <functional>
#include <mutex>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include <platform/win32/basetypes.h>

#include "registry/regtree.h"

namespace kp::reg {

class Hive {
 public:
  // `stem` names the file ("HKLM" gives registry/HKLM.hive); empty for a hive in memory.
  explicit Hive(std::string stem);

  // Runs fn on the current tree under the hive's lock.
  LONG Read(const std::function<LONG(const Key& root)>& fn);
  // Runs fn on a copy of the current tree; when it succeeds and says it changed something,
  // the copy is stored (on disk first) and becomes the current tree.
  LONG Write(const std::function<LONG(Key& root, bool& changed)>& fn);

  void Reset();

 private:
  struct FileId {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    long long ctimeNs = 0;
    bool operator==(const FileId&) const = default;
  };

  // mkostemp's six characters after ".<stem>.hive.".
  static constexpr size_t kTempSuffixLength = 6;

  LONG Refresh(const std::string& dir, bool locked);
  // Removes the temporary files of writers that died before renaming them.
  void RemoveLeftovers(const std::string& dir, bool locked);
  LONG Load(const std::string& dir, const std::string& path, bool locked);
  LONG Store(const std::string& dir, const Key& root);
  // Renames an unusable file out of the way (never over another) and reports it once, saying
  // why.
  bool MoveAside(const std::string& dir, const std::string& path, const FileId& parsed, bool locked, const char* why);
  static FileId IdOf(const struct stat& st);

  const std::string stem_;
  std::mutex mutex_;
  Key root_;
  bool loaded_ = false;
  std::string loadedPath_;
  FileId loadedId_;
  bool reported_ = false;
};

}  // namespace kp::reg
