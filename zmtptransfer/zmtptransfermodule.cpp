// The module's global objects, built in this order when the library loads, before it answers
// any call, and destroyed in the reverse order when it unloads.  They are defined in this one
// file, so the order of their definitions is the order they are built in.
//
//   1. The COM module object and its object map (its locks are built without a failing call).
//   2. The object-format table.
//   3. The product name and version texts the log configuration uses: KLOG_PRODUCT_NAME and
//      KLOG_PRODUCT_VERSION of the utility library, constant texts.
//   4. The logging object: the utility library's process-wide instance, built by its first
//      line or check under a once-guard of its own and never destroyed, so that the globals
//      above may still log while they are torn down.
//   5. The XML defaults (entity table, parse and output options): constant data of the
//      utility library.
//
// The file-extension table is built on first use (CZMTPTransferUtils::GetFormatCodeFromFile).
#include "zmtptransfer/zmtptransfermodule.h"

#include <platform/win32/environment.h>
#include <platform/wpd/wpdconstants.h>

#include "zmtptransfer/_zinnermtpcallback.h"
#include "zmtptransfer/zmtptransferenum.h"
#include "zmtptransfer/zmtptransferobj.h"

// ---- 1. the COM module object ----
// Ahead of every other global of the module, and the object map right behind it.

namespace {

// The thread locale is the system default for the life of the guard.
class CZSystemLocale {
 public:
  CZSystemLocale() : m_lcidSaved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~CZSystemLocale() { SetThreadLocale(m_lcidSaved); }
  CZSystemLocale(const CZSystemLocale&) = delete;
  CZSystemLocale& operator=(const CZSystemLocale&) = delete;

 private:
  LCID m_lcidSaved;
};

}  // namespace

CZMTPTransferModule::~CZMTPTransferModule() { CZMTPTransferEnum::UnregisterWindowClass(); }

HRESULT CZMTPTransferModule::DllRegisterServer() {
  CZSystemLocale locale;
  return CAtlDllModuleT<CZMTPTransferModule>::DllRegisterServer(TRUE);
}

HRESULT CZMTPTransferModule::DllUnregisterServer() {
  CZSystemLocale locale;
  return CAtlDllModuleT<CZMTPTransferModule>::DllUnregisterServer(TRUE);
}

CZMTPTransferModule _AtlModule;

// The classes in the order they register.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_ZMTPTransfer, CZMTPTransfer)
OBJECT_ENTRY(CLSID__ZInnerMTPCallback, _CZInnerMTPCallback)
OBJECT_ENTRY(CLSID_ZMTPTransferEnum, CZMTPTransferEnum)
END_OBJECT_MAP()

// ---- 2. the object-format table ----
// Constant data: in place before the first line of the module runs, on any thread.  Lookups
// take the first matching row, so the order decides between rows of one format or one text.
using kp::wpd::MtpFormat;

constinit const SZFormatEntry g_aFormatTable[ZMTP_FORMAT_TABLE_ROWS] = {
    {MtpFormat(0x3000), WPD_CONTENT_TYPE_UNSPECIFIED, u"<Unspecified>"},
    {MtpFormat(0x3002), WPD_CONTENT_TYPE_PROGRAM, u"text/script"},
    {MtpFormat(0x3003), WPD_CONTENT_TYPE_PROGRAM, u"application/octet-stream"},
    {MtpFormat(0x3004), WPD_CONTENT_TYPE_DOCUMENT, u"text/plain"},
    {MtpFormat(0x3005), WPD_CONTENT_TYPE_DOCUMENT, u"text/html"},
    {MtpFormat(0x3006), GUID_NULL, u"<Digital Print Order Format>"},
    {MtpFormat(0x3007), WPD_CONTENT_TYPE_AUDIO, u"audio/aiff"},
    {MtpFormat(0x3008), WPD_CONTENT_TYPE_AUDIO, u"audio/wav"},
    {MtpFormat(0x3008), WPD_CONTENT_TYPE_AUDIO, u"audio/x-wav"},
    {MtpFormat(0x3009), WPD_CONTENT_TYPE_AUDIO, u"audio/mpeg"},
    {MtpFormat(0x3009), WPD_CONTENT_TYPE_AUDIO, u"audio/mp3"},
    {MtpFormat(0x300A), WPD_CONTENT_TYPE_VIDEO, u"video/avi"},
    {MtpFormat(0x300B), WPD_CONTENT_TYPE_AUDIO, u"audio/mpeg"},
    {MtpFormat(0x300C), WPD_CONTENT_TYPE_VIDEO, u"video/x-ms-asf"},
    {MtpFormat(0x300C), WPD_CONTENT_TYPE_AUDIO, u"audio/asf"},
    {MtpFormat(0x3801), WPD_CONTENT_TYPE_IMAGE, u"image/jpeg"},
    {MtpFormat(0x3802), WPD_CONTENT_TYPE_IMAGE, u"image/tiff"},
    {MtpFormat(0x3803), WPD_CONTENT_TYPE_IMAGE, u"image/net-fpx"},
    {MtpFormat(0x3804), WPD_CONTENT_TYPE_IMAGE, u"image/bmp"},
    {MtpFormat(0x3805), WPD_CONTENT_TYPE_IMAGE, u"image/x-raw"},
    {MtpFormat(0x3807), WPD_CONTENT_TYPE_IMAGE, u"image/gif"},
    {MtpFormat(0x3808), WPD_CONTENT_TYPE_IMAGE, u"image/pipeg"},
    {MtpFormat(0x3809), WPD_CONTENT_TYPE_IMAGE, u"image/pcd"},
    {MtpFormat(0x380A), WPD_CONTENT_TYPE_IMAGE, u"image/pict"},
    {MtpFormat(0x380B), WPD_CONTENT_TYPE_IMAGE, u"image/png"},
    {MtpFormat(0x380D), WPD_CONTENT_TYPE_IMAGE, u"image/tiff"},
    {MtpFormat(0x380E), WPD_CONTENT_TYPE_IMAGE, u"image/tiff"},
    {MtpFormat(0x380F), WPD_CONTENT_TYPE_IMAGE, u"image/jp2"},
    {MtpFormat(0x3810), WPD_CONTENT_TYPE_IMAGE, u"image/jpx"},
    {MtpFormat(0xB881), WPD_CONTENT_TYPE_IMAGE, u"<Windows Image Format>"},
    {MtpFormat(0xB901), WPD_CONTENT_TYPE_AUDIO, u"audio/x-ms-wma"},
    {MtpFormat(0xB981), WPD_CONTENT_TYPE_VIDEO, u"video/x-ms-wmv"},
    {MtpFormat(0xBA10), WPD_CONTENT_TYPE_PLAYLIST, u"application/vnd.ms-wpl"},
    {MtpFormat(0xBA11), WPD_CONTENT_TYPE_PLAYLIST, u"audio/mpegurl"},
    {MtpFormat(0xBA12), WPD_CONTENT_TYPE_PLAYLIST, u"<MPL Playlist>"},
    {MtpFormat(0xBA13), WPD_CONTENT_TYPE_VIDEO, u"video/x-ms-asf"},
    {MtpFormat(0xBA14), WPD_CONTENT_TYPE_AUDIO, u"audio/x-scpls"},
    {MtpFormat(0xBA06), WPD_CONTENT_TYPE_CONTACT_GROUP, u"<Abstract Contact Group>"},
    {MtpFormat(0xBA0B), WPD_CONTENT_TYPE_MEDIA_CAST, u"<Abstract Media Cast>"},
    {MtpFormat(0xBB82), WPD_CONTENT_TYPE_CONTACT, u"text/x-vCard"},
    {MtpFormat(0xBB83), WPD_CONTENT_TYPE_CONTACT, u"text/x-vCard"},
    {MtpFormat(0xBE02), WPD_CONTENT_TYPE_CALENDAR, u"text/x-vCalendar"},
    {WPD_OBJECT_FORMAT_ICON, WPD_CONTENT_TYPE_IMAGE, u"image/ico"},
    {MtpFormat(0xBA82), WPD_CONTENT_TYPE_DOCUMENT, u"text/xml"},
    {MtpFormat(0xB903), WPD_CONTENT_TYPE_AUDIO, u"audio/aac"},
    {MtpFormat(0xB903), WPD_CONTENT_TYPE_AUDIO, u"audio/x-aac"},
    {MtpFormat(0xB904), WPD_CONTENT_TYPE_AUDIO, u"audio/audible"},
    {MtpFormat(0xB906), WPD_CONTENT_TYPE_AUDIO, u"audio/flac"},
    {MtpFormat(0xB906), WPD_CONTENT_TYPE_AUDIO, u"audio/x-flac"},
    {MtpFormat(0xB902), WPD_CONTENT_TYPE_AUDIO, u"audio/ogg"},
    {MtpFormat(0xB902), WPD_CONTENT_TYPE_AUDIO, u"audio/x-ogg"},
    {MtpFormat(0xB902), WPD_CONTENT_TYPE_VIDEO, u"video/ogg"},
    {MtpFormat(0xB902), WPD_CONTENT_TYPE_VIDEO, u"video/x-ogg"},
    {MtpFormat(0xB982), WPD_CONTENT_TYPE_VIDEO, u"video/mp4"},
    {MtpFormat(0xB982), WPD_CONTENT_TYPE_AUDIO, u"audio/mp4"},
    {WPD_OBJECT_FORMAT_M4A, WPD_CONTENT_TYPE_AUDIO, u"audio/m4a"},
    {MtpFormat(0xB984), WPD_CONTENT_TYPE_VIDEO, u"video/3gpp"},
    {MtpFormat(0xB984), WPD_CONTENT_TYPE_AUDIO, u"audio/3gpp"},
    {MtpFormat(0xB983), WPD_CONTENT_TYPE_AUDIO, u"audio/mpeg"},
    {MtpFormat(0xBA83), WPD_CONTENT_TYPE_PROGRAM, u"application/msword"},
    {MtpFormat(0xBA84), WPD_CONTENT_TYPE_DOCUMENT, u"message/rfc822"},
    {MtpFormat(0xBA85), WPD_CONTENT_TYPE_PROGRAM, u"application/msexcel"},
    {MtpFormat(0xBA86), WPD_CONTENT_TYPE_PROGRAM, u"application/mspowerpoint"},
    {MtpFormat(0xB102), WPD_CONTENT_TYPE_NETWORK_ASSOCIATION, u"<Network Association>"},
    {MtpFormat(0xB103), WPD_CONTENT_TYPE_CERTIFICATE, u"<X509V3 Certificate>"},
    {MtpFormat(0xB104), GUID_NULL, u"<MS WFC>"},
    {MtpFormat(0xBA05), WPD_CONTENT_TYPE_PLAYLIST, u"<Abstract Audio Video Playlist>"},
};
