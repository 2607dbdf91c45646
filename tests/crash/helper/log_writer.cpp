// Logs records FIRST .. FIRST+COUNT-1 through the utility library's log, as the component
// logs: "record <n>" and a padding, every fourth with a second line.  The file sink and its
// rotation come from the registry as in any process.  getppid() marks where the work begins.
#include <unistd.h>

#include <cstdlib>

#include <kutilitylib/klogging.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int first = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  getppid();
  for (int n = first; n < first + count; ++n) {
    if (n % 4 == 3)
      CKLogging::Log(KLOG_INFO, u"record %d with a padding of some length\nsecond line of %d", n, n);
    else
      CKLogging::Log(KLOG_INFO, u"record %d with a padding of some length", n);
  }
  return 0;
}
