#include "store.h"

#include <fcntl.h>
#include <unistd.h>

namespace kp::wpdsim {

Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) != SQLITE_OK) st_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(st_); }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(st_);
    st_ = o.st_;
    o.st_ = nullptr;
  }
  return *this;
}

Statement& Statement::Bind(int i, int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}

Statement& Statement::Bind(int i, std::string_view text) {
  sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::Bind(int i, const std::vector<uint8_t>& blob) {
  // An empty vector has no data pointer, which SQLite would bind as NULL.
  if (blob.empty())
    sqlite3_bind_zeroblob(st_, i, 0);
  else
    sqlite3_bind_blob(st_, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  return *this;
}

int Statement::Step() { return st_ ? sqlite3_step(st_) : SQLITE_MISUSE; }

bool Statement::Run() {
  int rc = Step();
  Reset();
  return rc == SQLITE_DONE;
}

void Statement::Reset() {
  if (!st_) return;
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

std::string Statement::Text(int col) const {
  const auto* p = sqlite3_column_text(st_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col)) : std::string();
}

std::vector<uint8_t> Statement::Blob(int col) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, col));
  return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(st_, col)) : std::vector<uint8_t>();
}

Store::~Store() { sqlite3_close_v2(db_); }

bool Store::Open(const std::string& path, bool create) {
  if (create) {
    // Made here so that it is private from the start (SQLite gives its journal files the
    // database's mode); an empty file is an empty database to SQLite.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      error_ = SQLITE_CANTOPEN;
      return false;
    }
    close(fd);
  }
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  error_ = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (error_ != SQLITE_OK) return false;
  sqlite3_extended_result_codes(db_, 0);
  // Writers of other processes take turns; a sample fill is the longest transaction.
  sqlite3_busy_timeout(db_, 10000);
  return true;
}

bool Store::Exec(const char* sql) {
  error_ = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return error_ == SQLITE_OK;
}

Store::Tx::Tx(Store& s, bool write) : s_(s) {
  nested_ = sqlite3_get_autocommit(s_.db_) == 0;
  ok_ = s_.Exec(nested_ ? "SAVEPOINT nested" : write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!ok_) Fail();
}

void Store::Tx::Fail() {
  failure_ = sqlite3_errcode(s_.db_);
  systemFailure_ = sqlite3_system_errno(s_.db_);
}

Store::Tx::~Tx() {
  if (ok_ && !done_) Rollback();
}

bool Store::Tx::Commit() {
  if (!ok_ || done_) return false;
  done_ = true;
  if (s_.Exec(nested_ ? "RELEASE nested" : "COMMIT")) return true;
  Fail();
  Rollback();
  return false;
}

void Store::Tx::Rollback() {
  if (sqlite3_get_autocommit(s_.db_)) return;  // SQLite rolled it back itself (a full disk, say)
  int kept = s_.error_;  // the failure that made the caller give up, not the rollback's
  if (nested_) {
    s_.Exec("ROLLBACK TO nested");
    s_.Exec("RELEASE nested");
  } else {
    s_.Exec("ROLLBACK");
  }
  s_.error_ = kept;
}

}  // namespace kp::wpdsim
