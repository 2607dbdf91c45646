// The phone's SQLite store: a thin owner of the connection and its prepared statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kp::wpdsim {

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(Statement&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  bool ok() const { return st_ != nullptr; }

  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, std::string_view text);
  Statement& Bind(int i, const std::vector<uint8_t>& blob);
  // SQLITE_ROW, SQLITE_DONE or an error; Run resets the statement after a step to DONE.
  int Step();
  bool Run();
  void Reset();
  int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
  std::string Text(int col) const;
  std::vector<uint8_t> Blob(int col) const;

 private:
  sqlite3_stmt* st_ = nullptr;
};

class Store {
 public:
  ~Store();
  // create: make a new database, its file 0600 (the file must not exist); otherwise open an
  // existing one without creating it.  false when it cannot be opened (error() says why).
  bool Open(const std::string& path, bool create);
  bool Exec(const char* sql);
  sqlite3* db() const { return db_; }
  int error() const { return error_; }
  // The errno of the last failing system call SQLite made (0 for none).
  int systemError() const { return db_ ? sqlite3_system_errno(db_) : 0; }
  // A transaction that rolls back unless committed.  A write one begins IMMEDIATE (waiting
  // for other writers); inside another transaction it is a savepoint of it.
  class Tx {
   public:
    explicit Tx(Store& s, bool write = true);
    ~Tx();
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;
    bool Commit();
    bool ok() const { return ok_; }
    // Why the begin or the commit failed (SQLite's code and the errno of the system call),
    // kept from before any rollback.
    int failure() const { return failure_; }
    int systemFailure() const { return systemFailure_; }

   private:
    void Fail();
    void Rollback();
    Store& s_;
    bool ok_ = false, done_ = false, nested_ = false;
    int failure_ = 0, systemFailure_ = 0;
  };

 private:
  sqlite3* db_ = nullptr;
  int error_ = 0;
};

}  // namespace kp::wpdsim
