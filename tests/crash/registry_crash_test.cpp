// The registry hives while the platform's servers register: `kplatform regsvr` (and /u) on
// the three server libraries, killed at random points.  After each kill the hives open (none
// is moved aside as corrupt), every key and value is as it was before or as the whole run
// leaves it, the next run of the same registration ends well with exactly the whole run's
// result, and no temporary hive is left behind.
#include <filesystem>
#include <random>
#include <set>

#include <platform/win32/testing/registrytesting.h>

#include "killpoints.h"
#include "platformservers.h"
#include "regsnapshot.h"
#include "tempstateroot.h"

namespace {

constexpr int kKills = 24;

// The keys and values in which two snapshots differ, for a failure's message.
std::string Difference(const RegSnapshot& a, const RegSnapshot& b) {
  std::string out;
  for (const auto& [name, entry] : a)
    if (!b.count(name) || !(b.at(name) == entry)) out += "\n  only in the whole run: " + kp::Utf16ToUtf8Lossy(name);
  for (const auto& [name, entry] : b)
    if (!a.count(name) || !(a.at(name) == entry)) out += "\n  only in this run: " + kp::Utf16ToUtf8Lossy(name);
  return out;
}

class RegistryCrash : public TempStateRoot {
 protected:
  // Both hives, read anew from their files.
  RegSnapshot Hives() {
    kp::testing::ResetRegistryCache();
    RegSnapshot hives;
    EXPECT_TRUE(CollectRegistry(HKEY_LOCAL_MACHINE, u"HKLM", hives));
    EXPECT_TRUE(CollectRegistry(HKEY_CURRENT_USER, u"HKCU", hives));
    return hives;
  }
  // What is in registry/ besides the hives and their locks: files moved aside, temporary
  // hives a writer left.
  std::set<std::string> Strays() const {
    std::set<std::string> strays;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/registry")) {
      const std::string name = e.path().filename().string();
      if (name != "HKLM.hive" && name != "HKCU.hive" && !name.ends_with(".lock")) strays.insert(name);
    }
    return strays;
  }
  // The hives after a whole run of argv from the current ones, on a copy of the registry.
  RegSnapshot WholeRun(kpcrash::KillPoints& points, const std::vector<std::string>& argv, uint64_t& length) {
    const std::string copy = root_ + "/reference";
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    std::filesystem::copy(root_ + "/registry", copy + "/registry", std::filesystem::copy_options::recursive);
    setenv("KPLATFORM_ROOT", copy.c_str(), 1);
    const kpcrash::ChildRun run = points.Run(argv);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    length = run.points;
    RegSnapshot after = Hives();
    setenv("KPLATFORM_ROOT", root_.c_str(), 1);
    return after;
  }
};

TEST_F(RegistryCrash, KilledRegistrationsLeaveEachValueOldOrNew) {
  const uint32_t seed = kpcrash::Seed(0x5eed23);
  SCOPED_TRACE("KP_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  kpcrash::KillPoints points(root_ + "/child.out", false);
  const char* modules[] = {"zhost", "msxml", "wpd"};
  // Registered once, so that unregistering has something to remove from the first kill on.
  std::filesystem::create_directories(root_ + "/registry");
  ASSERT_EQ(RegisterPlatformModules({"zhost"}), S_OK);

  int kills = 0, torn = 0;
  for (int round = 0; round < kKills; ++round) {
    std::vector<std::string> argv{KP_KPLATFORM_TOOL, "regsvr"};
    if (random() % 3 == 0) argv.push_back("/u");
    argv.push_back(PlatformModulePath(modules[random() % 3]));
    SCOPED_TRACE(argv[2] + " " + argv.back());
    const RegSnapshot before = Hives();
    uint64_t length = 0;
    const RegSnapshot after = WholeRun(points, argv, length);
    ASSERT_GT(length, 0u);

    const kpcrash::ChildRun run = points.Kill(argv, 1 + random() % length, random() % 2 ? random() : 0);
    kills += run.killed;
    torn += run.torn;
    const RegSnapshot killed = Hives();
    EXPECT_TRUE(Strays().empty()) << *Strays().begin();
    std::set<std::u16string> names;
    for (const RegSnapshot* s : {&before, &after, &killed})
      for (const auto& entry : *s) names.insert(entry.first);
    for (const std::u16string& name : names) {
      const auto state = [&](const RegSnapshot& s) { return s.count(name) ? &s.at(name) : nullptr; };
      const RegEntry* now = state(killed);
      const RegEntry* old = state(before);
      const RegEntry* whole = state(after);
      const bool isOld = now ? old && *now == *old : !old;
      const bool isNew = now ? whole && *now == *whole : !whole;
      EXPECT_TRUE(isOld || isNew) << kp::Utf16ToUtf8Lossy(name) << " is neither as before nor as after, killed at "
                                  << run.points;
    }

    const kpcrash::ChildRun again = points.Run(argv);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    const RegSnapshot next = Hives();
    EXPECT_TRUE(next == after) << "the run after a kill at " << run.points << " ends otherwise than a whole run:"
                               << Difference(after, next);
    EXPECT_TRUE(Strays().empty());
  }
  EXPECT_GT(kills, kKills / 2);
  RecordProperty("kills", kills);
  RecordProperty("torn", torn);
  std::printf("registry: %d kills survived (%d after a torn write), %s\n", kills, torn,
              points.Counted() ? "at system calls" : "at times");
}

}  // namespace
