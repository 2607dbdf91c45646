/*
 * Keeps errors as an XML tree in which entries are appended in the order they happen, so the
 * newest is the last child and searches run backwards. The raising helpers all end in AppendEntry,
 * and each cascade the exception passes adds a 1005 entry behind the real error. Lookups can skip
 * those, which lets infos and result codes reach the error itself. GetXML turns the tree into text
 * for a COM caller, and the _com_error constructor rebuilds it on the other side. m_pRoot is never
 * null: every constructor creates a root and later changes replace it whole.
 */
#include <kutilitylib/kexception.h>

#include <kutilitylib/ksystem.h>

#include <platform/com/comdef.h>
#include <platform/win32/wcrt.h>

namespace {

constexpr char16_t kRoot[] = u"error";
constexpr char16_t kEntry[] = u"errorentry";
constexpr char16_t kDescription[] = u"description";
constexpr char16_t kErrorCode[] = u"errorcode";
constexpr char16_t kSourceFile[] = u"sourcefile";
constexpr char16_t kSourceLine[] = u"sourceline";
constexpr char16_t kSourceFunction[] = u"sourcefunction";

bool IsEntry(const CKXmlNode& node) { return node.m_strName == kEntry; }

// The text of the node's first child of that name, or nullptr.
const CStringW* ChildText(const CKXmlNode& node, std::u16string_view name) {
  for (const CKXmlNode* child : node.GetChildren()) {
    if (child->m_strName.View() == name) return &child->m_strValue;
  }
  return nullptr;
}

LONG CodeOf(const CKXmlNode& errorcode) { return kwcstol(errorcode.m_strValue, nullptr, 10); }

// One code other than 1005 makes the entry a real error. An entry without any code would count as
// a stack step, but GetEntry rejects those beforehand.
bool IsStackEntry(const CKXmlNode& entry) {
  for (const CKXmlNode* code : entry.FindChildren(kErrorCode)) {
    if (CodeOf(*code) != KERR_STACKTRACE.code) return false;
  }
  return true;
}

}  // namespace

CKException::CKException() : m_pRoot(CKXmlNode::NewElement(kRoot, u"")) {}

CKException::CKException(const CStringW& description, LONG code, const CStringW& sourceFile, int sourceLine,
                         const CStringW& sourceFunction)
    : CKException() {
  AddError(description, code, sourceFile, sourceLine, sourceFunction);
}

// Every rethrow in the cascade copies through here, so anything directly under the root that is
// not an errorentry is lost on the way up.
CKException::CKException(const CKException& other) : CKException() {
  for (const CKXmlNode* child : other.m_pRoot->FindChildren(kEntry)) {
    auto copy = std::make_unique<CKXmlNode>();
    copy->DeepCopy(*child);
    m_pRoot->AddChild(std::move(copy));
  }
}

CKException::CKException(const _com_error& error) : CKException() {
  const HRESULT hr = error.Error();
  const _bstr_t description = error.Description();
  if (hr == E_ERRORXML) {
    // The description is expected to hold a whole document, whose own codes then replace
    // E_ERRORXML as the result.
    LoadXML(CStringW(static_cast<const char16_t*>(description)));
    // A document without an error entry would read as success: name the COM error itself.
    if (!GetEntry(true)) {
      CStringW message = error.ErrorMessage();
      if (message.IsEmpty()) message = CKSystem::FormatErrorMessage(static_cast<DWORD>(hr));
      AppendEntry(message, hr);
    }
    return;
  }
  CStringW text = static_cast<const char16_t*>(description);
  // The first text that is not empty wins: the description, then the COM message, then the
  // system's text for the code.
  if (text.IsEmpty()) text = error.ErrorMessage();
  if (text.IsEmpty()) text = CKSystem::FormatErrorMessage(static_cast<DWORD>(hr));
  AppendEntry(text, hr);
  const CStringW helpFile = static_cast<const char16_t*>(error.HelpFile());
  // Stored under the source file's name, the help file shows up as the file in GetText's stack
  // trace.
  if (!helpFile.IsEmpty()) AddInfo(kSourceFile, helpFile);
}

CKException& CKException::operator=(const CKException& other) {
  if (this != &other) {
    // The copy is complete before the old tree goes, so a failure while copying leaves this object
    // unchanged.
    auto root = std::make_unique<CKXmlNode>();
    root->DeepCopy(*other.m_pRoot);
    m_pRoot = std::move(root);
  }
  return *this;
}

CKException::~CKException() = default;

void CKException::Clear() {
  m_pRoot->RemoveAll();
  // LoadXML may have brought in a root with another name.
  m_pRoot->m_strName = kRoot;
}

CKException& CKException::AddError(const CStringW& description, LONG code, const CStringW& sourceFile,
                                   int sourceLine, const CStringW& sourceFunction) {
  AppendEntry(description, code);
  // Stack entries must not be skipped here: the entry just added may be one, and its source
  // position would otherwise land on an older error.
  if (CKXmlNode* entry = GetEntry(false)) {
    entry->AddChild(CKXmlNode::NewElement(kSourceFile, sourceFile));
    entry->AddChild(CKXmlNode::NewElement(kSourceLine, kp::Format(u"%d", sourceLine)));
    entry->AddChild(CKXmlNode::NewElement(kSourceFunction, sourceFunction));
  }
  return *this;
}

CKException& CKException::AddSystemError(DWORD err, const CStringW& sourceFile, int sourceLine,
                                         const CStringW& sourceFunction) {
  // Error 5 becomes 0x80070005, stored as -2147024891. Being negative, it comes back unchanged
  // from GetHRESULT; error 0 stays 0, for which GetHRESULT gives E_FAIL.
  return AddError(CKSystem::FormatErrorMessage(err), HRESULT_FROM_WIN32(err), sourceFile, sourceLine,
                  sourceFunction);
}

CKException& CKException::AddHRESULTError(HRESULT hr, const CStringW& sourceFile, int sourceLine,
                                          const CStringW& sourceFunction) {
  return AddError(CKSystem::FormatErrorMessage(static_cast<DWORD>(hr)), hr, sourceFile, sourceLine, sourceFunction);
}

CKException& CKException::AddCrtError(int errnum, const CStringW& sourceFile, int sourceLine,
                                      const CStringW& sourceFunction) {
  char16_t text[1024] = {};
  // A failed lookup or an empty text falls through to 1006, and errnum is then not recorded.
  if (_wcserror_s(text, 1024, errnum) == 0 && text[0] != 0) {
    return AddError(text, errnum, sourceFile, sourceLine, sourceFunction);
  }
  return AddError(KERR_UNDEFINED, sourceFile, sourceLine, sourceFunction);
}

void CKException::AppendEntry(const CStringW& description, LONG code) {
  auto entry = CKXmlNode::NewElement(kEntry, u"");
  entry->AddChild(CKXmlNode::NewElement(kDescription, description));
  // GetEntry ignores entries without this element, and CodeOf reads it back in base 10, so the
  // code must be written as a plain decimal.
  entry->AddChild(CKXmlNode::NewElement(kErrorCode, kp::Format(u"%d", code)));
  m_pRoot->AddChild(std::move(entry));
}

void CKException::AddInfo(const CStringW& name, const CStringW& value) {
  // Infos may be added after several stack steps: with entries 2012, 1005, 1005 the value still
  // goes to the 2012 entry.
  CKXmlNode* entry = GetEntry(true);
  if (!entry) return;
  // The name becomes an element name, so characters that would break the markup are dropped:
  // "Event Name" turns into "EventName".
  CStringW clean = name;
  clean.Remove(u' ');
  clean.Remove(u'<');
  clean.Remove(u'&');
  entry->AddChild(CKXmlNode::NewElement(clean, value));
}

void CKException::AddInfo(const CStringW& name, int value) { AddInfo(name, CStringW(kp::Format(u"%d", value))); }

const CKXmlNode* CKException::GetEntry(bool skipStackEntries) const {
  const std::vector<CKXmlNode*> children = m_pRoot->GetChildren();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    const CKXmlNode& entry = **it;
    if (!IsEntry(entry) || entry.FindChildren(kErrorCode).empty()) continue;
    if (skipStackEntries && IsStackEntry(entry)) continue;
    return &entry;
  }
  return nullptr;
}

CKXmlNode* CKException::GetEntry(bool skipStackEntries) {
  // Casting const away is legal because this overload runs on a non-const object, which owns the
  // nodes.
  return const_cast<CKXmlNode*>(static_cast<const CKException*>(this)->GetEntry(skipStackEntries));
}

LONG CKException::GetEntryCode(const CKXmlNode* entry) {
  if (!entry) return 0;
  const std::vector<CKXmlNode*> codes = entry->FindChildren(kErrorCode);
  return codes.empty() ? 0 : CodeOf(*codes.front());
}

// Looks at every code of every entry, stack steps included, so asking for 1005 gives true once a
// cascade has handled the exception.
bool CKException::HasErrorCode(LONG code) const {
  for (const CKXmlNode* entry : m_pRoot->FindChildren(kEntry)) {
    for (const CKXmlNode* errorcode : entry->FindChildren(kErrorCode)) {
      if (CodeOf(*errorcode) == code) return true;
    }
  }
  return false;
}

HRESULT CKException::GetHRESULT() const {
  if (m_pRoot->ChildCount() == 0) return 0;
  const CKXmlNode* entry = GetEntry(true);
  if (!entry) return 0;
  const LONG code = GetEntryCode(entry);
  // Library codes are positive and would read as success to a COM caller, so 2012 gives E_FAIL
  // while 0x80070005 passes unchanged. A document holding nothing but stack entries has already
  // returned 0 above.
  return code < 0 ? code : E_FAIL;
}

HRESULT CKException::GetFailureHRESULT() const {
  const HRESULT hr = GetHRESULT();
  return hr == 0 ? E_FAIL : hr;
}

CStringW CKException::GetXML() const { return m_pRoot->ToText(SKXmlDisplayOptions{}); }

void CKException::LoadXML(const CStringW& text) {
  SKXmlParseInfo info;
  info.trim = false;
  info.decodeEntities = true;
  info.escape = 0;
  info.acceptMismatchedEndTags = false;
  // Parsing fills a separate root, so an exception on the way leaves the current document in
  // place.
  auto root = std::make_unique<CKXmlNode>();
  root->Parse(text.View(), info);
  // Text without any element leaves a nameless root, which would write as an end tag.
  if (root->m_strName.IsEmpty()) root->m_strName = kRoot;
  m_pRoot = std::move(root);
}

CStringW CKException::GetText() const {
  const std::vector<CKXmlNode*> entries = m_pRoot->FindChildren(kEntry);
  CStringW text;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const CKXmlNode& entry = **it;
    const CStringW* code = ChildText(entry, kErrorCode);
    // Compares text, not numbers, so this literal has to change together with KERR_STACKTRACE.
    // AppendEntry writes the code in just this form.
    if (code && *code == u"1005") continue;
    const CStringW* description = ChildText(entry, kDescription);
    if (description) text += *description;
    text += u'\n';
    for (const CKXmlNode* child : entry.GetChildren()) {
      const CStringW& name = child->m_strName;
      // The description is printed already and the position belongs to the trace below. The rest,
      // errorcode included, gets a line of its own, such as a tab, "errorcode:", a tab and 2012.
      if (name == kDescription || name == kSourceFile || name == kSourceLine || name == kSourceFunction) continue;
      text += u'\t';
      text += name;
      text += u":\t";
      text += child->m_strValue;
      text += u'\n';
    }
  }

  text += u"Stack trace:";
  CStringW previousFile, previousLine, previousFunction;
  // This pass takes in real errors and stack steps alike. Steps are appended while the exception
  // travels outwards, so reading backwards lists the outermost function first and ends where the
  // error was raised.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const CKXmlNode& entry = **it;
    const CStringW* function = ChildText(entry, kSourceFunction);
    const CStringW* file = ChildText(entry, kSourceFile);
    const CStringW* line = ChildText(entry, kSourceLine);
    CStringW thisFunction = function ? *function : CStringW(u"Unknown function");
    CStringW thisFile = file ? *file : CStringW(u"Unknown file");
    CStringW thisLine = line ? *line : CStringW(u"Unknown line");
    // Neighbouring entries with the same file, line and function share one line; the same position
    // further down is printed again.
    if (thisFunction != previousFunction || thisFile != previousFile || thisLine != previousLine) {
      text += u"\n\t";
      text += thisFile;
      text += u'(';
      text += thisLine;
      text += u") : ";
      text += thisFunction;
    }
    previousFunction = std::move(thisFunction);
    previousFile = std::move(thisFile);
    previousLine = std::move(thisLine);
  }
  text += u"\n\n";
  // Runs last so that descriptions, infos and paths are all covered: "50%" comes out as "50%%".
  text.Replace(u"%", u"%%");
  return text;
}
