// A large file sent to a simulated phone through WPD (crash_phone_sender: the object with
// its properties, its data stream written chunk by chunk, then committed), the sender killed
// at random points, now and then in the middle of a write.  After each kill the phone opens,
// holds either the whole object (its size and every byte) or nothing of it, keeps no staged
// upload and no data file of no object, and the next send works.
#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <platform/atl/atlcomptr.h>
#include <platform/com/objbase.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/wpd/wpdconstants.h>
#include <wpdsim/simulator.h>

#include "killpoints.h"
#include "sentbytes.h"
#include "tempstateroot.h"

namespace {

constexpr int kKills = 16;
constexpr ULONGLONG kSize = 3u << 20;
constexpr const char16_t* kPnpId = u"\\\\?\\kpwpd#crash#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

template <class I>
CComPtr<I> New(const CLSID& clsid) {
  CComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I), reinterpret_cast<void**>(&p)), S_OK);
  return p;
}

struct Sent {
  std::u16string id, name;
  ULONGLONG size = 0;
  bool whole = false;  // every byte as sent
};

class PhoneCrash : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    kp::wpd::RegisterClasses();
    kp::wpdsim::PhoneSpec spec;
    spec.name = "crash";
    ASSERT_EQ(kp::wpdsim::CreatePhone(spec), S_OK);
  }

  // Opens the phone as a host would, lists the files on its first storage with what they
  // hold, deletes them (so that the next round starts empty), and closes it again.
  std::vector<Sent> TakeFiles() {
    std::vector<Sent> files;
    CComPtr<IPortableDevice> device = New<IPortableDevice>(CLSID_PortableDevice);
    CComPtr<IPortableDeviceValues> info = New<IPortableDeviceValues>(CLSID_PortableDeviceValues);
    const HRESULT opened = device->Open(kPnpId, info);
    EXPECT_EQ(opened, S_OK) << "the phone does not open";
    if (opened != S_OK) return files;
    CComPtr<IPortableDeviceCapabilities> caps;
    CComPtr<IPortableDevicePropVariantCollection> storages;
    PROPVARIANT storage;
    PropVariantInit(&storage);
    EXPECT_EQ(device->Capabilities(&caps), S_OK);
    EXPECT_EQ(caps->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &storages), S_OK);
    EXPECT_EQ(storages->GetAt(0, &storage), S_OK);
    CComPtr<IPortableDeviceContent> content;
    CComPtr<IPortableDeviceProperties> props;
    CComPtr<IPortableDeviceResources> resources;
    EXPECT_EQ(device->Content(&content), S_OK);
    EXPECT_EQ(content->Properties(&props), S_OK);
    EXPECT_EQ(content->Transfer(&resources), S_OK);
    CComPtr<IEnumPortableDeviceObjectIDs> children;
    EXPECT_EQ(content->EnumObjects(0, storage.pwszVal, nullptr, &children), S_OK);
    PropVariantClear(&storage);
    CComPtr<IPortableDevicePropVariantCollection> doomed = New<IPortableDevicePropVariantCollection>(
        CLSID_PortableDevicePropVariantCollection);
    LPWSTR ids[16];
    ULONG fetched = 0;
    while (SUCCEEDED(children->Next(16, ids, &fetched)) && fetched > 0) {
      for (ULONG i = 0; i < fetched; ++i) {
        Sent file;
        file.id = ids[i];
        CComPtr<IPortableDeviceValues> values;
        EXPECT_TRUE(SUCCEEDED(props->GetValues(ids[i], nullptr, &values)));
        LPWSTR name = nullptr;
        if (values && SUCCEEDED(values->GetStringValue(WPD_OBJECT_NAME, &name))) file.name = name;
        CoTaskMemFree(name);
        if (values) values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &file.size);
        file.whole = file.size == kSize && Whole(resources, ids[i], SeedOf(file.name));
        files.push_back(file);
        PROPVARIANT pv;
        PropVariantInit(&pv);
        pv.vt = VT_LPWSTR;
        pv.pwszVal = ids[i];
        doomed->Add(&pv);
        CoTaskMemFree(ids[i]);
      }
    }
    DWORD count = 0;
    doomed->GetCount(&count);
    if (count) {
      EXPECT_EQ(content->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, doomed, nullptr), S_OK);
    }
    EXPECT_EQ(device->Close(), S_OK);
    return files;
  }

  // "s<seed>" and "s<seed>.<extension>" carry the bytes of that seed.
  static unsigned SeedOf(const std::u16string& name) {
    unsigned seed = 0;
    for (size_t i = 1; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) seed = seed * 10 + (name[i] - u'0');
    return seed;
  }
  static std::u16string NameOf(unsigned seed) { return kp::Utf8ToUtf16Lossy("s" + std::to_string(seed) + ".mp3"); }

  // Sends of one kind killed at points, each followed by a whole send.  send(seed) is the
  // command line that sends the file of that seed; name(seed) the object's name on the phone.
  template <class Send, class Name>
  void KillSends(kpcrash::KillPoints& points, uint32_t seed, int rounds, Send send, Name name, const char* what) {
    SCOPED_TRACE("KP_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const kpcrash::ChildRun first = points.Run(send(1));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const uint64_t length = first.points;
    std::vector<Sent> files = TakeFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].whole);

    int kills = 0, torn = 0, kept = 0;
    for (int round = 0; round < rounds; ++round) {
      const unsigned killedSeed = 2 + 2 * round;
      const kpcrash::ChildRun killed = points.Kill(send(killedSeed), 1 + random() % length, random() % 2 ? random() : 0);
      kills += killed.killed;
      torn += killed.torn;
      WaitForThePhoneLock();
      files = TakeFiles();
      ASSERT_LE(files.size(), 1u);
      for (const Sent& f : files) {
        EXPECT_EQ(f.name, name(killedSeed));
        EXPECT_TRUE(f.whole) << "a part of the object, " << f.size << " bytes, after a kill at " << killed.points;
        kept += f.whole;
      }
      EXPECT_EQ(Leftovers(), "") << "after a kill at " << killed.points;

      const kpcrash::ChildRun next = points.Run(send(killedSeed + 1));
      ASSERT_EQ(next.exitCode, 0) << next.output;
      files = TakeFiles();
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].name, name(killedSeed + 1));
      EXPECT_TRUE(files[0].whole);
    }
    EXPECT_GT(kills, rounds / 2);
    std::printf("%s: %d kills survived (%d in a write, %d after the object was whole), %s\n", what, kills, torn, kept,
                points.Counted() ? "at system calls" : "at times");
  }

  static bool Whole(IPortableDeviceResources* resources, LPCWSTR id, unsigned seed) {
    CComPtr<IStream> stream;
    DWORD optimal = 0;
    if (FAILED(resources->GetStream(id, WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, &stream))) return false;
    std::vector<BYTE> chunk(1 << 16);
    ULONGLONG at = 0;
    for (;;) {
      ULONG got = 0;
      if (FAILED(stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got))) return false;
      if (got == 0) break;
      for (ULONG i = 0; i < got; ++i)
        if (chunk[i] != kpcrash::SentByte(at + i, seed)) return false;
      at += got;
    }
    return at == kSize;
  }

  // Staged uploads and data files left in the phone's folder.
  std::string Leftovers() const {
    std::string names;
    for (const char* dir : {"staging", "data"})
      for (const auto& e : std::filesystem::directory_iterator(root_ + "/devices/crash/" + dir))
        names += " " + std::string(dir) + "/" + e.path().filename().string();
    return names;
  }

  // The kernel lets a killed process's lock on the phone go a moment after the process is
  // gone: the checks wait for it, so that they open the phone as the next opener alone does
  // (the one that clears what a crash left).
  void WaitForThePhoneLock() const {
    const int fd = open((root_ + "/devices/crash/lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    flock(fd, LOCK_UN);
    close(fd);
  }

  static std::vector<std::string> Sender(unsigned seed) {
    return {KP_CRASH_PHONE_SENDER, kp::Utf16ToUtf8Lossy(kPnpId), kp::Utf16ToUtf8Lossy(NameOf(seed)),
            std::to_string(kSize), std::to_string(seed)};
  }
};

TEST_F(PhoneCrash, AKilledSendLeavesTheWholeObjectOrNothing) {
  kpcrash::KillPoints points(root_ + "/child.out", true);
  KillSends(points, kpcrash::Seed(0xf11e), kKills, Sender, NameOf, "phone (WPD)");
}

// The same through the component, as the host sends: mtphost send, the component's Send on a
// worker thread of its own (so the calls of every thread count).
TEST_F(PhoneCrash, AKilledSendThroughTheComponentLeavesTheWholeObjectOrNothing) {
#ifndef KP_MTPHOST
  GTEST_SKIP() << "mtphost is not built";
#else
  kpcrash::KillPoints points(root_ + "/child.out", false, true);
  const kpcrash::ChildRun registration = points.Run({KP_MTPHOST, "devices"});  // registers what it needs
  ASSERT_EQ(registration.exitCode, 0) << registration.output;
  std::filesystem::create_directories(root_ + "/pc");
  const auto send = [&](unsigned seed) {
    const std::string path = root_ + "/pc/s" + std::to_string(seed) + ".bin";
    std::vector<char> bytes(kSize);
    for (ULONGLONG i = 0; i < kSize; ++i) bytes[i] = static_cast<char>(kpcrash::SentByte(i, seed));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return std::vector<std::string>{KP_MTPHOST, "send", path};
  };
  const auto name = [](unsigned seed) { return kp::Utf8ToUtf16Lossy("s" + std::to_string(seed)); };
  KillSends(points, kpcrash::Seed(0xc0de), kKills, send, name, "phone (component)");
#endif
}

}  // namespace
