#include <kutilitylib/kexception.h>
#include <kutilitylib/ksystem.h>

#include <gtest/gtest.h>

#include "klogcapture.h"
#include "tempstateroot.h"

#include <platform/com/comdef.h>
#include <platform/com/errorinfo.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/wcrt.h>
#include <platform/win32/testing/captures.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Narrow(const CStringW& s) { return std::string(CW2A(s)); }

constexpr GUID kClsid = kp::com::MakeGuid("{0A1B2C3D-0000-4000-8000-000000000001}");
constexpr GUID kIid = kp::com::MakeGuid("{0A1B2C3D-0000-4000-8000-000000000002}");

// The codes of the exception's entries, oldest first.
std::vector<LONG> Codes(const CKException& e) {
  std::vector<LONG> codes;
  for (const CKXmlNode* entry : e.GetRoot().FindChildren(u"errorentry")) codes.push_back(CKException::GetEntryCode(entry));
  return codes;
}

std::string Child(const CKXmlNode* entry, const char16_t* name) {
  auto found = entry->FindChildren(name);
  return found.empty() ? "<none>" : Narrow(found.front()->m_strValue);
}

// A COM error carrying `description` in error information.
_com_error ComError(HRESULT hr, const char16_t* description, const char16_t* helpFile = nullptr) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  if (helpFile) create->SetHelpFile(const_cast<LPOLESTR>(helpFile));
  IErrorInfo* info = nullptr;
  create->QueryInterface(__uuidof(IErrorInfo), reinterpret_cast<void**>(&info));
  create->Release();
  return _com_error(hr, info);
}

CKException TwoEntries() {
  CKException e(u"Disk & <full>", -2147024894, u"klib/kutilitylib/kfile.cpp", 12, u"CKFile::Write");
  e.AddInfo(u"Registry key", u"HKCU\\x");
  e.AddError(u"Stacktrace.", 1005, u"klib/kutilitylib/kfile.cpp", 30, u"CKFile::Flush");
  return e;
}

TEST(KException, EmptyDocument) {
  CKException e;
  EXPECT_EQ(e.GetHRESULT(), 0);
  EXPECT_EQ(e.GetFailureHRESULT(), E_FAIL);
  EXPECT_EQ(e.GetEntry(false), nullptr);
  EXPECT_FALSE(e.HasErrorCode(0));
  EXPECT_FALSE(e.HasErrorCode(1005));
  EXPECT_EQ(Narrow(e.GetText()), "Stack trace:\n\n");
  EXPECT_EQ(Narrow(e.GetXML()), "\r\n<error/>");
}

TEST(KException, XmlTextIsExact) {
  EXPECT_EQ(Narrow(TwoEntries().GetXML()),
            "\r\n<error>"
            "\r\n\t<errorentry>"
            "\r\n\t\t<description>Disk &amp; &lt;full&gt;</description>"
            "\r\n\t\t<errorcode>-2147024894</errorcode>"
            "\r\n\t\t<sourcefile>klib/kutilitylib/kfile.cpp</sourcefile>"
            "\r\n\t\t<sourceline>12</sourceline>"
            "\r\n\t\t<sourcefunction>CKFile::Write</sourcefunction>"
            "\r\n\t\t<Registrykey>HKCU\\x</Registrykey>"
            "\r\n\t</errorentry>"
            "\r\n\t<errorentry>"
            "\r\n\t\t<description>Stacktrace.</description>"
            "\r\n\t\t<errorcode>1005</errorcode>"
            "\r\n\t\t<sourcefile>klib/kutilitylib/kfile.cpp</sourcefile>"
            "\r\n\t\t<sourceline>30</sourceline>"
            "\r\n\t\t<sourcefunction>CKFile::Flush</sourcefunction>"
            "\r\n\t</errorentry>"
            "\r\n</error>");
  CKException e(u"", 7, u"f", 1, u"F");
  EXPECT_NE(Narrow(e.GetXML()).find("\r\n\t\t<description/>\r\n\t\t<errorcode>7</errorcode>"), std::string::npos);
}

TEST(KException, XmlReadsBack) {
  const CKException original = TwoEntries();
  CKException back;
  back.LoadXML(original.GetXML());
  EXPECT_EQ(Narrow(back.GetXML()), Narrow(original.GetXML()));
  EXPECT_EQ(Narrow(back.GetText()), Narrow(original.GetText()));
  EXPECT_EQ(Child(back.GetEntry(true), u"description"), "Disk & <full>");
  EXPECT_EQ(back.GetHRESULT(), static_cast<HRESULT>(0x80070002));

  // Text without any element leaves an empty document that still writes as one.
  back.LoadXML(u"no document");
  EXPECT_EQ(Narrow(back.GetXML()), "\r\n<error/>");
  // Malformed text keeps what was built; nesting beyond the cap is refused, not recursed.
  std::u16string deep;
  for (int i = 0; i < 100000; ++i) deep += u"<e>";
  back.LoadXML(CStringW(deep));
  EXPECT_EQ(Narrow(back.GetRoot().m_strName), "e");
}

TEST(KException, HresultRules) {
  struct Case {
    std::vector<LONG> codes;
    HRESULT hr;
  };
  const Case cases[] = {
      {{1005, 1005}, 0},
      {{-2147024894}, static_cast<HRESULT>(0x80070002)},
      {{2004}, E_FAIL},
      {{-2147024894, 2004, 1005}, E_FAIL},
      {{2004, -2147024891, 1005}, static_cast<HRESULT>(0x80070005)},
  };
  for (const Case& c : cases) {
    CKException e;
    for (LONG code : c.codes) e.AddError(u"d", code, u"f", 1, u"F");
    EXPECT_EQ(e.GetHRESULT(), c.hr);
    EXPECT_EQ(e.GetFailureHRESULT(), c.hr == 0 ? E_FAIL : c.hr);
    EXPECT_TRUE(e.HasErrorCode(c.codes.back()));
    EXPECT_FALSE(e.HasErrorCode(1));
  }
  EXPECT_TRUE(Narrow(CKException(u"s", 1005, u"f", 1, u"F").GetText()).starts_with("Stack trace:"));
}

TEST(KException, EntryCodeConvertsLikeStrtol) {
  struct Case {
    const char16_t* text;
    LONG code;
  };
  for (const Case& c : {Case{u"  -42x", -42}, Case{u"+7", 7}, Case{u"abc", 0}}) {
    auto entry = CKXmlNode::NewElement(u"errorentry", u"");
    entry->AddChild(CKXmlNode::NewElement(u"errorcode", c.text));
    EXPECT_EQ(CKException::GetEntryCode(entry.get()), c.code);
  }
  EXPECT_EQ(CKException::GetEntryCode(CKXmlNode::NewElement(u"errorentry", u"").get()), 0);
  EXPECT_EQ(CKException::GetEntryCode(nullptr), 0);
}

TEST(KException, AddInfoCleansNamesAndSkipsStackEntries) {
  CKException none;
  none.AddInfo(u"File", u"x");
  EXPECT_EQ(none.GetRoot().ChildCount(), 0u);

  CKException e(u"d", 2004, u"f", 1, u"F");
  e.AddError(KERR_STACKTRACE, u"f", 2, u"G");
  e.AddInfo(u"Registry key", u"HKLM");
  e.AddInfo(u"a<b&c d", 42);
  const CKXmlNode* entry = e.GetEntry(true);
  EXPECT_EQ(CKException::GetEntryCode(entry), 2004);
  EXPECT_EQ(Child(entry, u"Registrykey"), "HKLM");
  EXPECT_EQ(Child(entry, u"abcd"), "42");
  EXPECT_EQ(CKException::GetEntryCode(e.GetEntry(false)), 1005);
}

TEST(KException, LogTextWithStackTrace) {
  CKException e(u"Time conversion failed.", 2002, u"klib/kutilitylib/ktime.cpp", 40, u"CKTime::A");
  e.AddInfo(u"Value", u"100%");
  e.AddError(KERR_STACKTRACE, u"klib/kutilitylib/ktime.cpp", 44, u"CKTime::A");
  e.AddError(KERR_STACKTRACE, u"klib/kutilitylib/kfile.cpp", 9, u"CKFile::B");
  e.AddError(KERR_STACKTRACE, u"klib/kutilitylib/kfile.cpp", 9, u"CKFile::B");
  e.AppendEntry(u"no position", -1);
  EXPECT_EQ(Narrow(e.GetText()),
            "no position\n"
            "\terrorcode:\t-1\n"
            "Time conversion failed.\n"
            "\terrorcode:\t2002\n"
            "\tValue:\t100%%\n"
            "Stack trace:"
            "\n\tUnknown file(Unknown line) : Unknown function"
            "\n\tklib/kutilitylib/kfile.cpp(9) : CKFile::B"
            "\n\tklib/kutilitylib/ktime.cpp(44) : CKTime::A"
            "\n\tklib/kutilitylib/ktime.cpp(40) : CKTime::A"
            "\n\n");
}

TEST(KException, CopyAndAssignment) {
  CKException e = TwoEntries();
  CKException withExtra;
  withExtra.LoadXML(u"<error>text<other/><errorentry><errorcode>5</errorcode></errorentry></error>");
  CKException copy(withExtra);
  EXPECT_EQ(Narrow(copy.GetXML()), "\r\n<error>\r\n\t<errorentry>\r\n\t\t<errorcode>5</errorcode>\r\n\t</errorentry>\r\n</error>");

  CKException assigned;
  assigned = withExtra;  // the whole root
  EXPECT_EQ(assigned.GetRoot().ChildCount(), 2u);
  EXPECT_EQ(Narrow(assigned.GetRoot().m_strValue), "text");

  const CStringW before = e.GetXML();
  CKException& self = e;
  e = self;
  EXPECT_EQ(e.GetXML(), before);
  e.Clear();
  EXPECT_EQ(Narrow(e.GetXML()), "\r\n<error/>");
}

TEST(KException, SystemMessages) {
  EXPECT_EQ(Narrow(CKSystem::FormatErrorMessage(ERROR_FILE_NOT_FOUND)), "The system cannot find the file specified.");
  EXPECT_EQ(Narrow(CKSystem::FormatErrorMessage(0x7654321)), "Unable to format error message from error number 124076833");
}

void RaiseSystem() {
  KFUNCTION(u"T::RaiseSystem");
  KTHROW_SYSTEM(ERROR_FILE_NOT_FOUND);
}

TEST(KException, RaisingHelpers) {
  try {
    RaiseSystem();
  } catch (const CKException& e) {
    const CKXmlNode* entry = e.GetEntry(true);
    EXPECT_EQ(CKException::GetEntryCode(entry), -2147024894);
    EXPECT_EQ(Child(entry, u"description"), "The system cannot find the file specified.");
    EXPECT_EQ(Child(entry, u"sourcefile"), "tests/kutilitylib/kexception_test.cpp");
    EXPECT_EQ(Child(entry, u"sourcefunction"), "T::RaiseSystem");
  }
  KFUNCTION(u"T::Raising");
  struct Case {
    CKException e;
    LONG code;
    std::string description;
  };
  const Case cases[] = {
      {CKException().AddSystemError(0, KPOS), 0, Narrow(CKSystem::FormatErrorMessage(0))},
      {CKException().AddHRESULTError(E_OUTOFMEMORY, KPOS), static_cast<LONG>(0x8007000E),
       Narrow(CKSystem::FormatErrorMessage(0x8007000E))},
      {CKException().AddCrtError(ENOENT, KPOS), ENOENT, Narrow(_wcserror(ENOENT))},
      {CKException(KERR_INVALID_PARAMETER, KPOS), 1010, "Invalid function parameter."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CKException::GetEntryCode(c.e.GetEntry(true)), c.code);
    EXPECT_EQ(Child(c.e.GetEntry(true), u"description"), c.description);
    EXPECT_EQ(Child(c.e.GetEntry(true), u"sourcefunction"), "T::Raising");
  }
}

// ---- the way back from a COM error ----

TEST(KException, ComErrorWithDocument) {
  CKException e(ComError(E_ERRORXML, TwoEntries().GetXML()));
  EXPECT_EQ(Codes(e), (std::vector<LONG>{-2147024894, 1005}));
  EXPECT_EQ(Narrow(e.GetXML()), Narrow(TwoEntries().GetXML()));
}

TEST(KException, ComErrorWithoutDocumentStillFails) {
  for (const char16_t* description : {u"", u"<error/>", u"garbage", u"<error><errorentry><errorcode>1005</errorcode></errorentry></error>"}) {
    SCOPED_TRACE(Narrow(description));
    CKException e(ComError(E_ERRORXML, description));
    EXPECT_EQ(e.GetHRESULT(), E_ERRORXML);
    const CKXmlNode* entry = e.GetEntry(true);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(Child(entry, u"description").empty());
  }
}

TEST(KException, ComErrorWithOtherHresult) {
  CKException empty(ComError(static_cast<HRESULT>(0x80070005), u"", u"help.chm"));
  EXPECT_EQ(Codes(empty), std::vector<LONG>{static_cast<LONG>(0x80070005)});
  EXPECT_EQ(Child(empty.GetEntry(true), u"description"), Narrow(_com_error(static_cast<HRESULT>(0x80070005)).ErrorMessage()));
  EXPECT_EQ(Child(empty.GetEntry(true), u"sourcefile"), "help.chm");
  EXPECT_EQ(Child(empty.GetEntry(true), u"sourceline"), "<none>");

  CKException described(ComError(E_FAIL, u"host says no"));
  EXPECT_EQ(Child(described.GetEntry(true), u"description"), "host says no");
  EXPECT_EQ(described.GetHRESULT(), E_FAIL);
}

// ---- the cascade ----

template <class F>
void Rethrowing(F body) {
  KCATCH_BEGIN(u"T::Rethrowing")
    body();
  KCATCH_END_RETHROW
}

template <class F>
HRESULT ComMethod(F body) {
  KCATCH_BEGIN(u"T::ComMethod")
    body();
    return S_OK;
  KCATCH_END_COM(kClsid, kIid)
}

template <class F>
void Logging(F body) {
  KCATCH_BEGIN(u"T::Logging")
    body();
  KCATCH_END_LOG
}

struct HandlerCase {
  const char* name;
  void (*raise)();
  LONG code;
  const char* description;
};

const HandlerCase kHandlerCases[] = {
    {"std", [] { throw std::runtime_error("boom"); }, 1002, "std exception caught: boom"},
    {"narrow", [] { throw "narrow"; }, 1003, "char* exception caught: narrow"},
    {"wide", [] { throw u"wide"; }, 1004, "wchar_t* exception caught: wide"},
    {"other", [] { throw 42; }, 1001, "Unhandled exception caught (Possibly caused by access violation)"},
};

// The catch cascade logs: each test has a private state root for the log to read.
class KCatch : public TempStateRoot {};

TEST_F(KCatch, InnerHandlersGiveTheirCodes) {
  for (const HandlerCase& c : kHandlerCases) {
    SCOPED_TRACE(c.name);
    try {
      Rethrowing(c.raise);
      ADD_FAILURE() << "nothing thrown";
    } catch (const CKException& e) {
      EXPECT_EQ(Codes(e), std::vector<LONG>{c.code});
      EXPECT_EQ(Child(e.GetEntry(true), u"description"), c.description);
      EXPECT_EQ(Child(e.GetEntry(true), u"sourcefunction"), "T::Rethrowing");
    }
  }
}

TEST_F(KCatch, RethrowAddsAStackEntry) {
  try {
    Rethrowing([] { Rethrowing([] { KFUNCTION(u"T::Inner"); KTHROW(u"bad", 2002); }); });
  } catch (const CKException& e) {
    EXPECT_EQ(Codes(e), (std::vector<LONG>{2002, 1005, 1005}));
    EXPECT_EQ(Child(e.GetEntry(false), u"description"), "Stacktrace.");
    EXPECT_EQ(Child(e.GetEntry(false), u"sourcefunction"), "T::Rethrowing");
    EXPECT_EQ(Child(e.GetEntry(false), u"sourcefile"), "tests/kutilitylib/kexception_test.cpp");
  }
  // A COM error comes back with its document and an empty-text stack entry.
  try {
    Rethrowing([] { throw ComError(E_ERRORXML, TwoEntries().GetXML()); });
  } catch (const CKException& e) {
    EXPECT_EQ(Codes(e), (std::vector<LONG>{-2147024894, 1005, 1005}));
    EXPECT_EQ(Child(e.GetEntry(false), u"description"), "");
  }
}

TEST_F(KCatch, ComEndingSetsTheErrorInformation) {
  SetErrorInfo(0, nullptr);
  const CKException thrown = TwoEntries();
  EXPECT_EQ(ComMethod([&] { throw thrown; }), E_ERRORXML);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(memcmp(&guid, &kIid, sizeof guid), 0);
  // Back through the way back: the document with the COM method's stack entry.
  CKException back(_com_error(E_ERRORXML, info));
  EXPECT_EQ(Codes(back), (std::vector<LONG>{-2147024894, 1005, 1005}));
  EXPECT_EQ(Child(back.GetEntry(false), u"sourcefunction"), "T::ComMethod");

  EXPECT_EQ(ComMethod([] {}), S_OK);
}

// Error information whose description cannot be read: the handler itself runs out of memory.
struct ExhaustedErrorInfo final : IErrorInfo {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { throw std::bad_alloc(); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }
  ULONG refs = 1;
};

TEST_F(KCatch, FailureInsideAHandlerNeverLeaves) {
  ExhaustedErrorInfo info;
  auto raise = [&] { throw _com_error(E_FAIL, &info, true); };
  EXPECT_EQ(ComMethod(raise), E_OUTOFMEMORY);
  ClearLogCaptures();
  EXPECT_NO_THROW(Logging(raise));
  EXPECT_EQ(kp::testing::DebugOutputCapture().size(), 3u);
  EXPECT_EQ(info.refs, 1u);
}

TEST_F(KCatch, LogEndingWritesTwoWarningLines) {
  ClearLogCaptures();
  EXPECT_NO_THROW(Logging([] { KFUNCTION(u"T::Inner"); KTHROW(u"bad", 2002); }));
  const std::vector<std::u16string> lines = LoggedTexts();
  ASSERT_EQ(lines.size(), 2u);
  const std::string header = Narrow(lines[0]);
  EXPECT_TRUE(header.starts_with("Exception caught in T::Logging (tests/kutilitylib/kexception_test.cpp : ")) << header;
  EXPECT_TRUE(header.ends_with(")\n"));
  EXPECT_TRUE(Narrow(lines[1]).starts_with("bad\n\terrorcode:\t2002\nStack trace:")) << Narrow(lines[1]);
}

}  // namespace

namespace {

// Each writing pass keeps its own depth: documents written at once on two threads come out
// as they do alone.
TEST(KExceptionThreads, DocumentsAreWrittenConcurrently) {
  const CKException first = TwoEntries();
  const CKException second(u"other", 2001, u"f", 1, u"G");
  const CStringW expectFirst = first.GetXML();
  const CStringW expectSecond = second.GetXML();
  std::atomic<int> mismatches{0};
  auto write = [&](const CKException& e, const CStringW& expected) {
    for (int i = 0; i < 200; ++i) {
      if (e.GetXML() != expected) ++mismatches;
    }
  };
  std::thread a(write, std::cref(first), std::cref(expectFirst));
  std::thread b(write, std::cref(second), std::cref(expectSecond));
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
