// CZMTPTransferWPDBase: objects without data (folders, playlists) created on the phone.
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kguid.h>

CStringW CZMTPTransferWPDBase::CreatePropertyOnlyObject(const CStringW& strParentObjectId, const CStringW& strName,
                                                        const CStringW& strFilename, REFGUID guidContentType,
                                                        REFGUID guidObjectFormat) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::CreatePropertyOnlyObject")
    auto create = [&]() {
      if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
      CComPtr<IPortableDeviceContent> spContent = GetDeviceContentPtr();
      CComPtr<IPortableDeviceValues> spValues = zwpd::NewValues();
      spValues->SetStringValue(WPD_OBJECT_PARENT_ID, strParentObjectId);
      if (!strName.IsEmpty()) spValues->SetStringValue(WPD_OBJECT_NAME, strName);
      spValues->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, guidContentType);
      spValues->SetGuidValue(WPD_OBJECT_FORMAT, guidObjectFormat);
      if (!strFilename.IsEmpty()) spValues->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, strFilename);
      LPWSTR pszObjectId = nullptr;
      const HRESULT hr = spContent->CreateObjectWithPropertiesOnly(spValues, &pszObjectId);
      if (FAILED(hr)) {
        CoTaskMemFree(pszObjectId);
        KTHROW_HR(hr);
      }
      return zwpd::TakeString(pszObjectId);
    };
    return ZWITH_INFOS(create, [&](CKException& error) {
      error.AddInfo(u"ParentObjectId", strParentObjectId);
      error.AddInfo(u"Name", strName);
      error.AddInfo(u"Filename", strFilename);
      error.AddInfo(u"ContentType", CKGUID::GUIDToString(guidContentType, true));
      error.AddInfo(u"ObjectFormat", CKGUID::GUIDToString(guidObjectFormat, true));
    });
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::CreateFolder(const CStringW& strParentObjectId, const CStringW& strFolderName) {
  return CreatePropertyOnlyObject(strParentObjectId, strFolderName, strFolderName, WPD_CONTENT_TYPE_FOLDER,
                                  WPD_OBJECT_FORMAT_PROPERTIES_ONLY);
}
