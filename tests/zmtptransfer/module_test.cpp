// The built module exports exactly the four COM entry points and nothing else.
#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

TEST(Module, ExportsOnlyTheComEntryPoints) {
  std::string command = std::string("nm -D --defined-only ") + ZMTPTRANSFER_MODULE;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    char type = 0;
    char name[900] = {};
    unsigned long long address = 0;
    if (sscanf(line, "%llx %c %899s", &address, &type, name) == 3 && (type == 'T' || type == 'D' || type == 'B' ||
                                                                      type == 'R' || type == 'V' || type == 'W' || type == 'u'))
      exported.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                              "DllUnregisterServer"}));
}
