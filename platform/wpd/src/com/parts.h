// The objects a device hands out, each over one session.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "session.h"

namespace kp::wpd {

HRESULT NewContent(std::shared_ptr<Session> s, IPortableDeviceContent** out);
HRESULT NewProperties(std::shared_ptr<Session> s, IPortableDeviceProperties** out);
HRESULT NewResources(std::shared_ptr<Session> s, IPortableDeviceResources** out);
HRESULT NewCapabilities(std::shared_ptr<Session> s, IPortableDeviceCapabilities** out);
HRESULT NewEnum(std::shared_ptr<Session> s, std::u16string parent, std::vector<std::u16string> ids,
                IEnumPortableDeviceObjectIDs** out);
// A stream that stages an upload and creates the object at Commit.
HRESULT NewUploadStream(std::shared_ptr<Session> s, uint64_t upload, IStream** out);
// A read stream over one resource of an object.
HRESULT NewReadStream(std::shared_ptr<Session> s, std::u16string id, PROPERTYKEY key, uint64_t size, IStream** out);

// The MTP extension commands of one device: their transfer contexts.
class VendorCommands {
 public:
  HRESULT Run(Session& s, IPortableDeviceValues* params, IPortableDeviceValues** results);

 private:
  struct Pending {
    wpdsim::VendorReply reply;
    size_t readPos = 0;
  };
  std::mutex mu_;
  std::map<std::u16string, Pending> pending_;
  uint64_t next_ = 1;
};

IUnknown* CreateDeviceObject();
IUnknown* CreateManagerObject();

}  // namespace kp::wpd
