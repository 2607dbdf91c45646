#include "store.h"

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
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  error_ = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (error_ != SQLITE_OK) return false;
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, 2000);
  return true;
}

bool Store::Exec(const char* sql) {
  error_ = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return error_ == SQLITE_OK;
}

Store::Tx::Tx(Store& s) : s_(s) { ok_ = s_.Exec("BEGIN IMMEDIATE"); }

Store::Tx::~Tx() {
  if (ok_ && !done_) s_.Exec("ROLLBACK");
}

bool Store::Tx::Commit() {
  if (!ok_ || done_) return false;
  done_ = true;
  if (s_.Exec("COMMIT")) return true;
  s_.Exec("ROLLBACK");
  return false;
}

}  // namespace kp::wpdsim
