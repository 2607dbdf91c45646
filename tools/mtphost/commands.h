// The commands of mtphost; each returns the exit code (0 done, 1 failed, 2 usage) and
// throws HostError for what ends it early.
#pragma once

#include <string>
#include <vector>

namespace mtphost {

struct CommonOptions {
  std::string device;   // --device PNPID
  std::string storage;  // --storage ID (list, send, fetch, delete)
};

int DevicesCommand(const CommonOptions& common);

struct ListOptions {
  std::string path;
  bool recursive = false;
  bool changed = false;
  bool acquired = false;
  bool xml = false;
};
int ListCommand(const CommonOptions& common, const ListOptions& options);

struct SendOptions {
  std::vector<std::string> paths;
  std::string playlist;
};
int SendCommand(const CommonOptions& common, const SendOptions& options);

struct FetchOptions {
  std::vector<std::string> objects;
  std::string to;
};
int FetchCommand(const CommonOptions& common, const FetchOptions& options);

struct DeleteOptions {
  std::vector<std::string> objects;
  bool recursive = false;
};
int DeleteCommand(const CommonOptions& common, const DeleteOptions& options);

int WatchCommand(const CommonOptions& common);

}  // namespace mtphost
